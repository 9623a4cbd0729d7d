#pragma once

// The development backend's data, held in memory: the companies, members, contractor invitations and documents
// and account-deletion requests. It starts from a JSON data file (data/demo_company.json: the demo company with a
// member of each role) and the endpoints change it; nothing is written back to disk. Passwords and recovery keys
// are kept only as salted PBKDF2 hashes, receipt tokens only as SHA-256 digests.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace quorvane::devserver {

struct SeedCompany
{
    int id = 0;
    QString code;
    QString name;
    QString taxId;
    QString address;
};

struct SecretHash
{
    QByteArray salt;
    QByteArray hash; // PBKDF2-HMAC-SHA256
};

struct RecoveryKey
{
    SecretHash secret;
    QDateTime expiresAt;
    bool used = false;
};

struct SeedMember
{
    int id = 0;
    int companyId = 0;
    QString username;
    QString role; // "owner", "dispatcher", "driver" or "contractor"
    QString fullName;
    QString state; // "active", "pending_review" (a contractor waiting for review) or "deleted"
    bool documentsApproved = false;
    bool initialPasswordChangeRequired = false;
    QString preferredLanguage;
    QString telephone;
    QString plate;
    QString email; // confirmed recovery address
    QString pendingEmail;
    bool canCreatePins = false;
    bool canEditPins = false;
    SecretHash password; // no password is kept in clear
    QList<RecoveryKey> recoveryKeys;
};

struct SeedInvitation
{
    QString code;
    int companyId = 0;
    QString email;
    QString language;
    QDateTime expiresAt;
    bool used = false;
};

struct ContractorDocument
{
    int id = 0;
    int memberId = 0;
    QString kind;
    QString filename;
    QString status; // "pending_review", "approved" or "rejected"
    QString validUntil; // ISO-8601 UTC, empty for no expiry
    QString contentType;
    QByteArray content;
    QDateTime uploadedAt;
};

struct DeletionRequest
{
    QByteArray receiptDigest; // SHA-256 of the receipt token
    QList<int> memberIds;
    QString status; // "processing"
    QDateTime requestedAt;
    QDateTime dueAt;
    QStringList retainedCategories;
    QDateTime retentionReviewAt;
};

class SeedData
{
public:
    // Reads the data file; every member gets `password`. Throws std::runtime_error on an unreadable file.
    static SeedData load(const QString &path, const QString &password);

    QList<SeedCompany> companies;
    QList<SeedMember> members;
    QList<SeedInvitation> invitations;
    QList<ContractorDocument> documents;
    QList<DeletionRequest> deletionRequests;

    SeedCompany *companyById(int id);
    SeedCompany *companyByCode(const QString &code); // case-insensitive
    SeedMember *memberById(int id);
    // A member that may sign in (not deleted), by company code and user name, both case-insensitive and trimmed.
    SeedMember *memberByLogin(const QString &companyCode, const QString &username);
    bool usernameTaken(int companyId, const QString &username) const;
    bool emailTaken(const QString &email, int exceptMemberId = 0) const;
    ContractorDocument *document(int memberId, int documentId);

    int addCompany(SeedCompany company);
    int addMember(SeedMember member);
    int addDocument(ContractorDocument document);
    QString newCompanyCode() const;

    static SecretHash hashSecret(const QString &secret);
    static bool checkSecret(const SecretHash &stored, const QString &candidate);
    // Spends the time of one check, so that an unknown user name answers as slowly as a wrong password.
    static void checkNothing(const QString &candidate);

    static QJsonObject companyJson(const SeedCompany &company);
    // The member as the session endpoints give it (MembershipRecord); never includes secrets.
    static QJsonObject memberJson(const SeedMember &member);
    static QJsonObject documentJson(const ContractorDocument &document);

private:
    int m_nextCompanyId = 1;
    int m_nextMemberId = 1;
    int m_nextDocumentId = 1;
};

} // namespace quorvane::devserver
