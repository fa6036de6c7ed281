// SHA-256 through OpenSSL's libcrypto.
#include "sha256.h"

#include <openssl/evp.h>

#include <new>

Sha256::Sha256()
    : context(EVP_MD_CTX_new())
{
    if (!context)
        throw std::bad_alloc();
    reset();
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(context);
}

void Sha256::reset()
{
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
}

void Sha256::addData(const char *data, qsizetype length)
{
    EVP_DigestUpdate(context, data, size_t(length));
}

QByteArray Sha256::result() const
{
    // Finishing consumes a context, so a copy is finished and the running digest goes on.
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    const bool done =
        copy && EVP_MD_CTX_copy_ex(copy, context) &&
        EVP_DigestFinal_ex(copy, reinterpret_cast<unsigned char *>(digest.data()), &length);
    EVP_MD_CTX_free(copy);
    if (!done)
        return QByteArray();
    digest.truncate(length);
    return digest;
}
