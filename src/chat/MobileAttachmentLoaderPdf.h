#pragma once
// How the attachment loader runs its PDF helper program (brivel-pdf-text):
// the document may be hostile, so the helper gets nothing it does not need
// and bounded room. Its environment holds no session-bus address (through
// which it could ask the Secret Service for the API key and the hub token),
// no proxy settings (which may carry credentials) and none of the app's own
// BRIVEL_* settings; its address space, its time and what it may write back
// are limited, and it is killed when it goes past any of them.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace brivel::pdfhelper {

// Address space the helper may use: far above what real documents need
// (about 150 MB for a one-page file, 40 MB resident for a 15 MB document of
// 330 pages), so a document that asks for more fails instead of taking the
// machine's memory.
constexpr qint64 addressSpaceBytes = qint64(1) << 30;
// What the helper may write back: its text is cut to the characters the
// loader keeps, far below this.
constexpr qint64 maximumOutputBytes = 1 << 20;

// The helper's whole environment: a UTF-8 locale, and the library path when
// the app has one (the helper needs the same Qt libraries).
QProcessEnvironment environment();

// Runs `program` with `arguments`, hands it `input` on its standard input
// and returns what it wrote to its standard output once it exited with
// status 0. nullopt when it could not start, ran past `timeout`, wrote more
// than maximumOutputBytes, or ended otherwise; it is killed and gone by
// then. Blocks the calling thread.
std::optional<QByteArray> run(const QString &program, const QStringList &arguments, const QByteArray &input,
                              std::chrono::milliseconds timeout);

} // namespace brivel::pdfhelper
