// Instance key, shared block and init message of the single-instance channel.
#include "manager/app/instancechannel.h"

#include "sys/winuser/winuser.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QStandardPaths>

#include <cstring>

namespace instancechannel {

// Covers only the first 16 bytes (flag, reserved bytes, counter and process id), so the checksum
// field itself and the unused tail never change the result.
quint16 blockChecksum(const InstanceBlock& block) {
    return qChecksum(reinterpret_cast<const char*>(&block), kChecksummedBytes, Qt::ChecksumIso3309);
}

// Every change to the first 16 bytes must be followed by sealBlock, or this turns false and
// starting instances wait on the block and in the end reset it.
bool isBlockConsistent(const InstanceBlock& block) { return block.checksum == blockChecksum(block); }

void sealBlock(InstanceBlock* block) { block->checksum = blockChecksum(*block); }

void resetBlock(InstanceBlock* block) {
    block->primary = 0;
    block->secondaryCount = 0;
    block->primaryPid = -1;
    sealBlock(block);
}

QByteArray checksumText(quint16 crc) {
    QByteArray digits;
    // A do loop, so a CRC of 0 still gives one digit, the byte 48. For 4660 the digits are 18 and
    // 52, both at least 10, giving the bytes 105 and 139; the text is one or two bytes long.
    do {
        const int digit = crc % 256;
        digits.prepend(char(digit < 10 ? 48 + digit : (digit + 87) % 256));
        crc /= 256;
    } while (crc != 0);
    return digits;
}

QByteArray initMessage(const QString& key, char type, quint32 instanceNumber) {
    // The key is Base64 text from computeInstanceKey, so Latin-1 keeps each character as one byte,
    // and the receiver compares it byte for byte.
    QByteArray message = key.toLatin1();
    message.append(type);
    message.append(reinterpret_cast<const char*>(&instanceNumber), sizeof instanceNumber);
    // readInitMessage recomputes this checksum over the same key, type and four number bytes, so
    // it knows the text's length before reading it.
    message.append(checksumText(qChecksum(message.constData(), uint(message.size()), Qt::ChecksumIso3309)));
    return message;
}

bool readInitMessage(QIODevice* in, const QString& key, char* type, quint32* instanceNumber) {
    const QByteArray expectedKey = key.toLatin1();
    // Each read consumes bytes even when a check then fails, so after a false return the device is
    // past the bad part; the caller peeks first to know the whole message is there.
    QByteArray head = in->read(expectedKey.size());
    if (head != expectedKey)
        return false;
    const QByteArray typeByte = in->read(1);
    if (typeByte.size() != 1 || (typeByte[0] != kTypeNewInstance && typeByte[0] != kTypeSecondaryStart && typeByte[0] != kTypeMessage))
        return false;
    const QByteArray number = in->read(sizeof(quint32));
    if (number.size() != int(sizeof(quint32)))
        return false;
    head += typeByte + number;
    const QByteArray expectedChecksum = checksumText(qChecksum(head.constData(), uint(head.size()), Qt::ChecksumIso3309));
    // The outputs are written only past this check, so a false return leaves *type and
    // *instanceNumber as they were.
    if (in->read(expectedChecksum.size()) != expectedChecksum)
        return false;
    *type = typeByte[0];
    std::memcpy(instanceNumber, number.constData(), sizeof(quint32));
    return true;
}

QString computeInstanceKey(const InstanceKeyInputs& inputs) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("SingleApplication", 17);
    hash.addData(inputs.applicationName.toUtf8());
    hash.addData(inputs.organizationName.toUtf8());
    hash.addData(inputs.organizationDomain.toUtf8());
    if (!inputs.version.isNull())
        hash.addData(inputs.version.toUtf8());
    // Lower-cased, so two spellings of one path that differ only in case give the same key.
    if (!inputs.programPath.isNull())
        hash.addData(inputs.programPath.toLower().toUtf8());
    if (inputs.perUser) {
        if (inputs.userNameKnown)
            hash.addData(inputs.userName.toUtf8());
        else
            hash.addData(inputs.homeLocations.join(QString()).toUtf8());
    }
    // The 32-byte digest gives 44 Base64 characters; '/' is replaced because blockPath and
    // serverPath put the key into a file name.
    return QString::fromLatin1(hash.result().toBase64()).replace(QLatin1Char('/'), QLatin1Char('_'));
}

namespace {
constexpr int kKeyCharactersInNames = 22;
}

QString blockPath(const QString& folder, const QString& key) {
    return folder + QLatin1Char('/') + key.left(kKeyCharactersInNames) + QStringLiteral(".block");
}

QString serverPath(const QString& folder, const QString& key) {
    return folder + QLatin1Char('/') + key.left(kKeyCharactersInNames) + QStringLiteral(".socket");
}

InstanceKeyInputs currentKeyInputs(bool includeVersion, bool includeProgramPath, bool perUser) {
    InstanceKeyInputs inputs;
    inputs.applicationName = QCoreApplication::applicationName();
    inputs.organizationName = QCoreApplication::organizationName();
    inputs.organizationDomain = QCoreApplication::organizationDomain();
    if (includeVersion)
        inputs.version = QCoreApplication::applicationVersion().isNull() ? QString(QLatin1String("")) : QCoreApplication::applicationVersion();
    if (includeProgramPath)
        inputs.programPath = QCoreApplication::applicationFilePath();
    inputs.perUser = perUser;
    if (perUser) {
        std::string name;
        inputs.userNameKnown = winuser::userName(&name);
        inputs.userName = QString::fromStdString(name);
        if (!inputs.userNameKnown)
            inputs.homeLocations = QStandardPaths::standardLocations(QStandardPaths::HomeLocation);
    }
    return inputs;
}

}  // namespace instancechannel
