/*
 * Tests the INI-backed registry with both hives pointed at fresh temporary folders in SetUp and
 * set back to their defaults in TearDown, so no test reads or writes the real hive files. The
 * cases check that the two hives land in separate files and that missing values, wrong case,
 * foreign roots and empty subkeys read as empty or refuse writes. They also check that a key does
 * not see the values of a sibling whose name it prefixes, that every spelling of a subkey reaches
 * one key, and that the environment variable picks the machine folder.
 */
#include "sys/registry/registry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without valid temporary folders the overrides would be empty paths, and the writes below
        // would go to the default folders.
        ASSERT_TRUE(user.isValid() && machine.isValid());
        registry::setHiveFolder(registry::Hive::CurrentUser, user.path());
        registry::setHiveFolder(registry::Hive::LocalMachine, machine.path());
    }
    void TearDown() override {
        // An empty folder clears the override, so later tests and other code see the default
        // folders again.
        registry::setHiveFolder(registry::Hive::CurrentUser, QString());
        registry::setHiveFolder(registry::Hive::LocalMachine, QString());
    }
    // Each folder is deleted with its contents when the fixture is destroyed after TearDown.
    QTemporaryDir user, machine;
};

TEST_F(RegistryTest, HivesAreSeparateFiles) {
    const QString key = QStringLiteral("SOFTWARE\\Keltrix\\Vexilo Shared");
    ASSERT_TRUE(registry::writeValue("HKEY_CURRENT_USER\\" + key, "version", "1.0.0.3"));
    ASSERT_TRUE(registry::writeValue("HKEY_LOCAL_MACHINE\\" + key, "version", "1.0.0.12"));
    EXPECT_EQ(registry::readValue("HKEY_CURRENT_USER\\" + key, "version"), "1.0.0.3");
    EXPECT_EQ(registry::readValue("HKEY_LOCAL_MACHINE\\" + key, "version"), "1.0.0.12");
    // The file names follow hiveFilePath: folder, "/", hive name, ".ini".
    EXPECT_TRUE(QFile::exists(user.path() + "/HKEY_CURRENT_USER.ini"));
    EXPECT_TRUE(QFile::exists(machine.path() + "/HKEY_LOCAL_MACHINE.ini"));
}

TEST_F(RegistryTest, MissingOrMalformedReadsAsEmpty) {
    EXPECT_EQ(registry::readValue("HKEY_CURRENT_USER\\SOFTWARE\\Nothing", "exePath"), "");
    ASSERT_TRUE(registry::writeValue("HKEY_CURRENT_USER\\SOFTWARE\\A", "exePath", "/opt/a"));
    EXPECT_EQ(registry::readValue("HKEY_CURRENT_USER\\SOFTWARE\\A", "other"), "");
    // Lowercase "a" does not match the key "A": keys are compared case-sensitively, so nothing is
    // found.
    EXPECT_EQ(registry::readValue("HKEY_CURRENT_USER\\SOFTWARE\\a", "exePath"), "");
    // HKEY_CLASSES_ROOT is neither hive, so splitKeyPath fails and the read answers empty.
    EXPECT_EQ(registry::readValue("HKEY_CLASSES_ROOT\\SOFTWARE\\A", "exePath"), "");
    EXPECT_FALSE(registry::writeValue("SOFTWARE\\A", "exePath", "x"));
    // The bare root names no subkey; splitKeyPath refuses it through its length check.
    EXPECT_FALSE(registry::writeValue("HKEY_CURRENT_USER\\", "exePath", "x"));
}

TEST_F(RegistryTest, KeysDoNotLeakIntoEachOther) {
    // "Vexilo Pellume" is a prefix of "Vexilo Pellume v3"; removing the value of one must leave
    // the other's value in place.
    ASSERT_TRUE(registry::writeValue("HKEY_CURRENT_USER\\SOFTWARE\\Keltrix\\Vexilo Pellume v3", "exePath", "/p3"));
    ASSERT_TRUE(registry::writeValue("HKEY_CURRENT_USER\\SOFTWARE\\Keltrix\\Vexilo Pellume", "exePath", "/p"));
    EXPECT_EQ(registry::readValue("HKEY_CURRENT_USER\\SOFTWARE\\Keltrix\\Vexilo Pellume v3", "exePath"), "/p3");
    EXPECT_EQ(registry::readValue("HKEY_CURRENT_USER\\SOFTWARE\\Keltrix\\Vexilo Pellume", "exePath"), "/p");
    ASSERT_TRUE(registry::removeValue("HKEY_CURRENT_USER\\SOFTWARE\\Keltrix\\Vexilo Pellume", "exePath"));
    EXPECT_EQ(registry::readValue("HKEY_CURRENT_USER\\SOFTWARE\\Keltrix\\Vexilo Pellume", "exePath"), "");
    EXPECT_EQ(registry::readValue("HKEY_CURRENT_USER\\SOFTWARE\\Keltrix\\Vexilo Pellume v3", "exePath"), "/p3");
}

// Every spelling of a key reaches the one key: a value written under one is read, overwritten
// and removed under any other.
TEST_F(RegistryTest, SpellingsOfAKeyReachTheSameKey) {
    const QString user = QStringLiteral("HKEY_CURRENT_USER\\");
    const char* spellings[] = {"SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set", "SOFTWARE/Solvane Vizoruv Labs/Ambrel Set",
                               "SOFTWARE\\\\Solvane Vizoruv Labs\\Ambrel Set", "\\SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set",
                               "SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set\\", "//SOFTWARE/\\Solvane Vizoruv Labs\\/Ambrel Set//"};
    // Each pass overwrites the same value under another spelling, so every read, whatever its
    // spelling, must see the text just written.
    for (const char* written : spellings) {
        EXPECT_EQ(registry::normalSubkey(written), "SOFTWARE\\Solvane Vizoruv Labs\\Ambrel Set") << written;
        ASSERT_TRUE(registry::writeValue(user + written, "exePath", QString::fromLatin1(written))) << written;
        for (const char* read : spellings)
            EXPECT_EQ(registry::readValue(user + read, "exePath"), QString::fromLatin1(written)) << written << " / " << read;
    }
    // Removing through the most mixed spelling must clear the value that every other spelling
    // reads.
    ASSERT_TRUE(registry::removeValue(user + spellings[5], "exePath"));
    EXPECT_EQ(registry::readValue(user + spellings[0], "exePath"), "");

    // A path of separators only names no key: nothing is written at the top of the hive.
    EXPECT_EQ(registry::normalSubkey("\\//\\"), "");
    // "\/" passes splitKeyPath's length check but normalises to an empty subkey, so openKey
    // refuses it.
    EXPECT_FALSE(registry::writeValue(user + "\\/", "exePath", "x"));
    EXPECT_EQ(registry::readValue(user + "\\/", "exePath"), "");
}

TEST_F(RegistryTest, EnvironmentNamesTheDefaultFolders) {
    // The fixture's override takes precedence over the environment, so it is cleared first.
    registry::setHiveFolder(registry::Hive::LocalMachine, QString());
    qputenv("SOLVANE_REGISTRY_MACHINE_DIR", machine.path().toUtf8() + "/env");
    EXPECT_EQ(registry::hiveFilePath(registry::Hive::LocalMachine), machine.path() + "/env/HKEY_LOCAL_MACHINE.ini");
    qunsetenv("SOLVANE_REGISTRY_MACHINE_DIR");
    // With the variable unset, the default system folder is used; its base path differs between
    // platforms, so only the ending is checked.
    EXPECT_TRUE(registry::hiveFilePath(registry::Hive::LocalMachine).endsWith("/solvane-registry/HKEY_LOCAL_MACHINE.ini"));
}

}  // namespace
