#include "devserver/seed.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace quorvane::devserver {

namespace {

constexpr int kIterations = 60000;
constexpr int kHashLength = 32;

QByteArray derive(const QString &password, const QByteArray &salt)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(kHashLength, '\0');
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
            int(salt.size()), kIterations, EVP_sha256(), kHashLength, reinterpret_cast<unsigned char *>(out.data()))
        != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

} // namespace

SeedData SeedData::demo(const QString &password)
{
    SeedData data;
    data.company = { 1, QStringLiteral("DEMO01"), QStringLiteral("Transportes Demo") };
    const struct
    {
        const char *username;
        const char *role;
        const char *fullName;
    } people[] = {
        { "owner", "owner", "Olga Propietaria" },
        { "trafico", "dispatcher", "Tomás Tráfico" },
        { "conductor", "driver", "Carlos Conductor" },
        { "autonomo", "contractor", "Andrés Autónomo" },
    };
    int id = 1;
    for (const auto &p : people) {
        SeedMember member;
        member.id = id++;
        member.username = QString::fromUtf8(p.username);
        member.role = QString::fromUtf8(p.role);
        member.fullName = QString::fromUtf8(p.fullName);
        member.state = QStringLiteral("active");
        setPassword(member, password);
        data.members.append(member);
    }
    return data;
}

SeedMember *SeedData::memberByUsername(const QString &username)
{
    for (SeedMember &member : members) {
        if (member.username.compare(username, Qt::CaseInsensitive) == 0)
            return &member;
    }
    return nullptr;
}

void SeedData::setPassword(SeedMember &member, const QString &password)
{
    QByteArray salt(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), int(salt.size())) != 1)
        throw std::runtime_error("RAND_bytes failed");
    member.passwordSalt = salt;
    member.passwordHash = derive(password, salt);
}

bool SeedData::checkPassword(const SeedMember &member, const QString &password)
{
    const QByteArray candidate = derive(password, member.passwordSalt);
    return candidate.size() == member.passwordHash.size()
        && CRYPTO_memcmp(candidate.constData(), member.passwordHash.constData(), size_t(candidate.size())) == 0;
}

QJsonObject SeedData::companyJson(const SeedCompany &company)
{
    return QJsonObject { { "id", company.id }, { "code", company.code }, { "name", company.name } };
}

QJsonObject SeedData::memberJson(const SeedMember &member)
{
    return QJsonObject { { "id", member.id }, { "username", member.username }, { "role", member.role },
        { "full_name", member.fullName }, { "state", member.state } };
}

} // namespace quorvane::devserver
