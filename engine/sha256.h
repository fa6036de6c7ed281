// SHA-256 through OpenSSL's libcrypto, which uses the processor's SHA instructions where it
// has them: several times faster than QCryptographicHash, whose digest of a package being
// downloaded cost more than the rest of the download and installation together.
#pragma once

#include <QByteArray>

struct evp_md_ctx_st;

class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    // Starts a new digest.
    void reset();
    void addData(const char *data, qsizetype length);
    // The 32-byte digest of everything added since the last reset; the digest can go on.
    QByteArray result() const;

private:
    evp_md_ctx_st *context;
};
