#include "FolderEntries.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace brivel {

FolderEntries::FolderEntries(QObject *parent) : QAbstractListModel(parent)
{
    connect(&m_reading, &QFutureWatcherBase::finished, this, [this] {
        // A reading overtaken by a newer one was cancelled: only the last
        // one's list is shown.
        if (m_reading.isCanceled())
            return;
        beginResetModel();
        m_entries = m_reading.result();
        endResetModel();
        emit countChanged();
        setStatus(Ready);
    });
}

FolderEntries::~FolderEntries()
{
    m_reading.cancel();
    m_reading.waitForFinished();
}

void FolderEntries::setFolder(const QUrl &folder)
{
    if (folder == m_folder)
        return;
    m_folder = folder;
    emit folderChanged();
    reload();
}

void FolderEntries::setNameFilters(const QStringList &filters)
{
    if (filters == m_nameFilters)
        return;
    m_nameFilters = filters;
    emit nameFiltersChanged();
    reload();
}

void FolderEntries::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

void FolderEntries::reload()
{
    m_reading.cancel();
    if (!m_folder.isLocalFile()) {
        beginResetModel();
        m_entries.clear();
        endResetModel();
        emit countChanged();
        setStatus(Null);
        return;
    }
    setStatus(Loading);
    m_reading.setFuture(QtConcurrent::run(&FolderEntries::read, m_folder.toLocalFile(), m_nameFilters));
}

QList<FolderEntries::Entry> FolderEntries::read(const QString &path, const QStringList &nameFilters)
{
    QDir dir(path);
    dir.setNameFilters(nameFilters);
    // Every folder whatever the patterns; files only when they match.
    dir.setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    dir.setSorting(QDir::Unsorted);
    QList<Entry> entries;
    const QFileInfoList infos = dir.entryInfoList();
    entries.reserve(infos.size());
    for (const QFileInfo &info : infos)
        entries.append({info.fileName(), info.absoluteFilePath(), info.isDir()});
    sortNames(entries);
    return entries;
}

void FolderEntries::sortNames(QList<Entry> &entries)
{
    // The "C" locale names no language, and Qt's collator then compares
    // code points and ignores numbers: the app's own language, Chinese,
    // stands in for it.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::Chinese, QLocale::China);
    QCollator collator{locale};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(entries.begin(), entries.end(), [&collator](const Entry &a, const Entry &b) {
        if (a.isDir != b.isDir)
            return a.isDir;
        const int order = collator.compare(a.name, b.name);
        // Names the collator holds equal (such as "a" and "A") keep one
        // order on every reading.
        return order != 0 ? order < 0 : a.name < b.name;
    });
}

int FolderEntries::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant FolderEntries::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case FileNameRole:
        return entry.name;
    case FileUrlRole:
        return QUrl::fromLocalFile(entry.path);
    case FileIsDirRole:
        return entry.isDir;
    default:
        return {};
    }
}

QHash<int, QByteArray> FolderEntries::roleNames() const
{
    return {{FileNameRole, "fileName"}, {FileUrlRole, "fileUrl"}, {FileIsDirRole, "fileIsDir"}};
}

} // namespace brivel
