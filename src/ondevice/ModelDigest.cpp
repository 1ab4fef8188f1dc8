/*
 * Hashes a file with OpenSSL's EVP interface and returns the digest as hexadecimal text. The two
 * public functions differ only in the algorithm they hand to digestHex, which opens the file with
 * POSIX calls, feeds it through a digest context and converts the result. Descriptor, context and
 * buffer belong to scope objects, so a throw halfway releases them.
 */
#include "ModelDigest.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace brivel {

namespace {

struct FileCloser {
    int fd;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd); // a failure to close changes nothing we return
    }
};

struct DigestContextFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

QString digestHex(const QString &filePath, const EVP_MD *algorithm)
{
    const QByteArray native = QFile::encodeName(filePath);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), native.toStdString());
    FileCloser closer{fd};
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

    // OpenSSL's EVP digest uses the CPU's SHA instructions where present;
    // that is several times faster than a portable implementation.
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
    // Either failure is reported as ENOMEM, whatever reason OpenSSL had.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), algorithm, nullptr) != 1)
        throw std::system_error(ENOMEM, std::generic_category(), "digest context");

    std::unique_ptr<unsigned char[]> block(new unsigned char[kModelDigestBlockBytes]);
    for (;;) {
        const ssize_t n = ::read(fd, block.get(), size_t(kModelDigestBlockBytes));
        if (n < 0) {
            // A signal arrived before any byte was read, so repeating the read loses nothing.
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), native.toStdString());
        }
        if (n == 0)
            break;
        // A read may return less than a full block; only the n bytes it delivered are hashed. An
        // empty file never gets here and yields the digest of empty input.
        EVP_DigestUpdate(ctx.get(), block.get(), size_t(n));
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);

    static constexpr char hex[] = "0123456789abcdef";
    QString text;
    text.reserve(int(length) * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3f becomes "3", then "f".
        text.append(QLatin1Char(hex[digest[i] >> 4]));
        text.append(QLatin1Char(hex[digest[i] & 0x0f]));
    }
    return text;
}

} // namespace

QString sha256Hex(const QString &filePath) { return digestHex(filePath, EVP_sha256()); }

QString sha1Hex(const QString &filePath) { return digestHex(filePath, EVP_sha1()); }

} // namespace brivel
