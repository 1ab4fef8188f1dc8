#pragma once
// The entries of one folder for the app's file pickers: its folders first,
// then the files that match the name patterns, each group sorted as a
// person reads names (numbers by their value, letters without regard to
// case, in the order of the owner's language), hidden entries left out.
// The folder is read on a worker; the list changes when the reading is done.
#include <QAbstractListModel>
#include <QFutureWatcher>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace brivel {

class FolderEntries : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    // Patterns such as "*.pdf", matched without regard to case; empty: all.
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY nameFiltersChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Status { Null, Loading, Ready };
    Q_ENUM(Status)
    enum Role { FileNameRole = Qt::UserRole + 1, FileUrlRole, FileIsDirRole };

    struct Entry {
        QString name;
        QString path;
        bool isDir = false;
    };

    explicit FolderEntries(QObject *parent = nullptr);
    ~FolderEntries() override;

    const QUrl &folder() const { return m_folder; }
    void setFolder(const QUrl &folder);
    const QStringList &nameFilters() const { return m_nameFilters; }
    void setNameFilters(const QStringList &filters);
    Status status() const { return m_status; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // What a reading of `path` gives, in the order shown.
    static QList<Entry> read(const QString &path, const QStringList &nameFilters);
    // Sorts names as a person reads them in the current language.
    static void sortNames(QList<Entry> &entries);

signals:
    void folderChanged();
    void nameFiltersChanged();
    void statusChanged();
    void countChanged();

private:
    void reload();
    void setStatus(Status status);

    QUrl m_folder;
    QStringList m_nameFilters;
    Status m_status = Null;
    QList<Entry> m_entries;
    QFutureWatcher<QList<Entry>> m_reading;
};

} // namespace brivel
