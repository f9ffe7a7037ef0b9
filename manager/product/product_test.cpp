/*
 * Tests for the product records and the functions around them: version parsing and ordering, the
 * product-key table, card display groups, the state read back from either settings scope, the card
 * actions, the derived addresses and files, what persisting a state writes and removes, how names
 * differing only in case share a group, taking a newer catalog's fields, and the settings-group
 * helpers. Every test that reads or writes settings or resource paths first makes a
 * TestEnvironment, and later cases in a test see what earlier ones stored.
 */
#include "manager/product/product.h"
#include "manager/product/productsettings.h"

#include "manager/app/testing/test_environment.h"

#include <QJsonDocument>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// Compares versions as their dotted four-part text, so a failure prints readable expectations.
QString text(const ProductVersion &version)
{
    return version.toString();
}

// Writes a "version" for a product in one settings scope, as an installer would.
void storeInstalledVersion(const QString &name, const QString &version, QSettings::Scope scope)
{
    // Opens the same organisation and application settings in the chosen scope; the key is the
    // lower-cased name plus "/version", the group a Product of that name reads.
    QSettings settings(QSettings::NativeFormat, scope, QCoreApplication::organizationName(),
                       QCoreApplication::applicationName());
    settings.setValue(name.toLower() + QStringLiteral("/version"), version);
    // Written out before the test builds a Product, whose own settings object reads the stored
    // value.
    settings.sync();
}

// The installer address ends with a slash so that AddressesAndFiles can see it trimmed; url2,
// checksum and store fields stay empty.
Product makeProduct(const QString &name, const ProductVersion &catalogVersion, int forSale = 0,
                    const QUrl &helpUrl = QUrl())
{
    return Product(name, catalogVersion, QUrl("https://files.example/p.msi/"), QUrl(), helpUrl, QString(), forSale,
                   QString(), QString());
}

} // namespace

TEST(ProductVersion, ParsesTextAndJson)
{
    struct Case { const char *text; const char *expected; };
    // Traced: "2" is padded to four parts, a fifth part is dropped, an empty part ("1..3") or a
    // non-number ("a.b", "x") reads 0, and a negative number is kept as it stands.
    for (const Case c : {Case{"2", "2.0.0.0"}, Case{"1.2.3.4.5", "1.2.3.4"}, Case{"1..3", "1.0.3.0"},
                         Case{"a.b", "0.0.0.0"}, Case{"", "0.0.0.0"}, Case{"10.-1.x.7", "10.-1.0.7"}})
        EXPECT_EQ(text(ProductVersion::fromString(c.text)), c.expected) << c.text;

    // Parses the array text and hands the JSON array to fromJson.
    const auto json = [](const char *array) {
        return ProductVersion::fromJson(QJsonDocument::fromJson(array).array());
    };
    EXPECT_EQ(text(json("[2, 1]")), "2.1.0.0");
    EXPECT_EQ(text(json("[]")), "0.0.0.0");
    // 1.5 and "2" are no integers, so they read 0; 3 and 4 stay, and the fifth entry is dropped.
    EXPECT_EQ(text(json("[1.5, \"2\", 3, 4, 5]")), "0.0.3.4");
}

TEST(ProductVersion, OrderAndSet)
{
    EXPECT_TRUE(ProductVersion(2, 0, 9, 9) < ProductVersion(2, 1, 0, 0));
    EXPECT_TRUE(ProductVersion(1, 2, 3, 4) < ProductVersion(1, 2, 3, 5));
    EXPECT_FALSE(ProductVersion(1, 2, 3, 4) < ProductVersion(1, 2, 3, 4));
    // A version is set when any part is non-zero, even only the last.
    EXPECT_TRUE(ProductVersion(0, 0, 0, 7).isSet());
    EXPECT_TRUE(ProductVersion(0, 0, 1, 0).isSet());
    EXPECT_FALSE(ProductVersion(0, 0, 0, 0).isSet());
}

TEST(Product, KeyTableFirstMatchWins)
{
    // owns: the key is the name's own, not one it shares with the product the key belongs to.
    struct Case { const char *name; const char *key; bool owns; };
    const Case cases[] = {
        {"Vexilo Pellume", "Vexilo Pellume v3", true},
        {"Vexilo Pellume Pro", "", false}, // rows 1 to 4 test equality
        {"Vexilo Benchly", "Vexilo Benchly v3", true},
        {"Vexilo Norvik", "Vexilo Norvik", true},
        {"Vexilo Deskra", "Vexilo Deskra v3", true},
        {"Servra Studio", "Vexilo Deskra v3", false},
        {"Servra", "Vexilo Deskra v3", false},
        {"The Vexilo Fildra 2", "Vexilo Fildra", false},
        {"Vexilo Fildra", "Vexilo Fildra", true},
        {"Solvane Photo 2 Pro", "Solvane Photo 2", false},
        {"Solvane Photo 2", "Solvane Photo 2", true},
        {"Solvane Photo", "Solvane Photo", true},
        {"Ambrel Set", "Ambrel Set", true},
        {"Quorin Set Vol 2", "Quorin Set", false},
        {"Tessily Set", "Tessily Set", true},
        {"Mavrel Set", "Mavrel Set", true},
        {"solvane photo 2", "", false}, // case-sensitive
        {"Something Else", "", false},
    };
    // For each name: the key, that a name is known exactly when its key is not empty, and whether
    // it owns that key.
    for (const Case &c : cases) {
        EXPECT_EQ(productKey(c.name), QString(c.key)) << c.name;
        EXPECT_EQ(isKnownProduct(c.name), *c.key != 0) << c.name;
        EXPECT_EQ(ownsProductKey(c.name), c.owns) << c.name;
    }
}

TEST(Product, DisplayGroupFromNameAndSaleKind)
{
    // The two Photo names get groups 0 and 1 whatever their kind; other names are grouped by sale
    // kind alone.
    EXPECT_EQ(productDisplayGroup("Solvane Photo 2", 3), 0);
    EXPECT_EQ(productDisplayGroup("Solvane Photo", 0), 1);
    // Kinds 0 to 5 give 4, 2, 3, 1, 3, 5; kind 17 falls with kind 5.
    const int expected[] = {4, 2, 3, 1, 3, 5};
    for (int kind = 0; kind < 6; ++kind)
        EXPECT_EQ(productDisplayGroup("Ambrel Set", kind), expected[kind]) << kind;
    EXPECT_EQ(productDisplayGroup("Ambrel Set", 17), 5);
}

TEST(Product, StateComesFromTheInstalledVersionOfEitherScope)
{
    TestEnvironment environment;
    struct Case {
        const char *name;
        const char *installed; // nullptr: nothing stored
        QSettings::Scope scope;
        ProductVersion catalog;
        ProductState state;
    };
    const Case cases[] = {
        {"Vexilo Norvik", nullptr, QSettings::SystemScope, {1, 0, 0, 0}, ProductNotInstalled},
        {"Vexilo Benchly", "0.0.0.7", QSettings::SystemScope, {1, 0, 0, 0}, ProductUpdateAvailable},
        {"Tessily Set", "0.0.0.7", QSettings::SystemScope, {0, 0, 0, 7}, ProductInstalled},
        {"Vexilo Deskra", "2.1.0.0", QSettings::SystemScope, {2, 0, 9, 9}, ProductInstalled},
        {"Vexilo Pellume", "2.0.0.0", QSettings::SystemScope, {2, 0, 0, 1}, ProductUpdateAvailable},
        // Every product reads the user's scope, where the manager records installations; it
        // falls back to the all-users values of an installation made for every user.
        {"Solvane Photo", "3.0.0.0", QSettings::UserScope, {3, 0, 0, 0}, ProductInstalled},
        {"Ambrel Set", "1.0.0.0", QSettings::UserScope, {1, 0, 0, 0}, ProductInstalled},
        {"Quorin Set", "1.0.0.0", QSettings::SystemScope, {1, 1, 0, 0}, ProductUpdateAvailable},
    };
    for (const Case &c : cases) {
        if (c.installed)
            storeInstalledVersion(c.name, c.installed, c.scope);
        const Product product = makeProduct(c.name, c.catalog);
        EXPECT_EQ(product.productState(), c.state) << c.name;
        EXPECT_EQ(product.isInstalled(), c.state != ProductNotInstalled) << c.name;
    }
}

TEST(Product, ActionsByStateAndSaleKind)
{
    TestEnvironment environment;
    storeInstalledVersion("Vexilo Norvik", "1.0.0.0", QSettings::SystemScope);
    storeInstalledVersion("Vexilo Deskra", "1.0.0.0", QSettings::SystemScope);
    using Actions = QList<ProductAction>;
    struct Case { const char *name; int forSale; Actions actions; };
    // Unknown names are not installed: kinds 2 and 4 offer nothing, kind 3 still offers Install,
    // while an installed product is offered Open and Uninstall even as kind 2.
    const Case cases[] = {
        {"Unknown A", 0, {ProductActionInstall}},
        {"Unknown B", 2, {}},
        {"Unknown C", 4, {}},
        {"Unknown D", 3, {ProductActionInstall}},
        {"Vexilo Norvik", 2, {ProductActionOpen, ProductActionUninstall}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(makeProduct(c.name, {1, 0, 0, 0}, c.forSale).actions(), c.actions) << c.name;
    EXPECT_EQ(makeProduct("Vexilo Deskra", {1, 2, 0, 0}).actions(), Actions({ProductActionUpdate, ProductActionUninstall}));

    EXPECT_EQ(Product::actionName(ProductActionInstall), "Install");
    EXPECT_EQ(Product::actionName(ProductActionOpen), "Open");
    EXPECT_EQ(Product::actionName(ProductActionUpdate), "Update");
    EXPECT_EQ(Product::actionName(ProductActionUninstall), "Uninstall");
    // A code outside the four actions names nothing.
    EXPECT_EQ(Product::actionName(0), "");
}

TEST(Product, AddressesAndFiles)
{
    TestEnvironment environment;
    const Product product = makeProduct("Ambrel Set", {1, 0, 0, 0}, 0, QUrl("https://help.example/ambrel/"));
    // Both addresses lose their trailing slash, and resourcesUrl builds on the trimmed help
    // address.
    EXPECT_EQ(product.helpUrl(), QUrl("https://help.example/ambrel"));
    EXPECT_EQ(product.url(), QUrl("https://files.example/p.msi"));
    EXPECT_EQ(product.resourcesUrl(), "https://help.example/ambrel/resources");
    // The folder lies under the environment's cache, below the organisation's resources, named
    // after the product.
    EXPECT_EQ(product.resourcesDir(), environment.path("cache/Solvane Vizoruv Labs/resources/Ambrel Set"));
    EXPECT_EQ(product.iconFile(), product.resourcesDir() + "/icon.png");
    EXPECT_EQ(product.descriptionFile(), product.resourcesDir() + "/description.txt");

    // All spaces of the name are dropped, leading, trailing and inner; the host follows the
    // application identity, as the next check shows.
    EXPECT_EQ(Product::learnMoreUrl("  Solvane   Photo 2 ").toString(),
              "https://www.solvane-labs.example/redirect/SolvanePhoto2-learn.html");
    AppEnvironment::setAppIdentity("Solvane Photo 2");
    EXPECT_EQ(Product::learnMoreUrl("Ambrel Set").toString(),
              "https://www.keltrix.example/assets/redirect/AmbrelSet-learn.html");
    // The manager identity is restored so that later tests build addresses as the manager does.
    AppEnvironment::setAppIdentity("Solvane Manager");
}

TEST(Product, PersistedStateIsWrittenAndRemovedInTheUserScope)
{
    TestEnvironment environment;
    // The default settings object reads the application's user scope; machine is opened to show
    // nothing lands there.
    QSettings user;
    QSettings machine(QSettings::NativeFormat, QSettings::SystemScope, QCoreApplication::organizationName(),
                      QCoreApplication::applicationName());

    // The next start reads back what was persisted.
    Product addOn = makeProduct("Ambrel Set", {1, 2, 0, 0}, 3, QUrl("https://help.example/ambrel"));
    addOn.setDownloadUrl("https://files.example/ambrel.msi");
    addOn.setState(ProductInstalled, true);
    addOn.setInstallPath("C:/Programs/Ambrel/ambrel.exe");
    EXPECT_EQ(text(addOn.installedVersion()), "1.2.0.0");
    user.sync();
    EXPECT_EQ(user.value("ambrel set/version").toString(), "1.2.0.0");
    EXPECT_EQ(user.value("ambrel set/url").toString(), "https://files.example/ambrel.msi");
    EXPECT_EQ(user.value("ambrel set/helpUrl").toString(), "https://help.example/ambrel");
    // "time-utc" is stored as text in Qt's text date format.
    EXPECT_TRUE(QDateTime::fromString(user.value("ambrel set/time-utc").toString(), Qt::TextDate).isValid());
    EXPECT_FALSE(machine.contains("ambrel set/version"));
    // A fresh record of the same name reads back state 1 and the stored install path.
    const Product reread = makeProduct("Ambrel Set", {1, 2, 0, 0});
    EXPECT_EQ(reread.productState(), ProductInstalled);
    EXPECT_EQ(reread.installPath(), "C:/Programs/Ambrel/ambrel.exe");

    // Persisting state 0 removes the whole group, not just its version.
    addOn.setState(ProductNotInstalled, true);
    EXPECT_EQ(text(addOn.installedVersion()), "0.0.0.0");
    user.sync();
    EXPECT_FALSE(user.childGroups().contains("ambrel set"));

    // Without a help address no "helpUrl" is written; a product that is no add-on is read back
    // from the user's scope as well, where its installation was recorded.
    Product photo = makeProduct("Solvane Photo 2", {2, 0, 0, 0});
    photo.setState(ProductInstalled, true);
    user.sync();
    EXPECT_TRUE(user.contains("solvane photo 2/version"));
    EXPECT_FALSE(user.contains("solvane photo 2/helpUrl"));
    EXPECT_FALSE(machine.contains("solvane photo 2/version"));
    EXPECT_EQ(makeProduct("Solvane Photo 2", {2, 0, 0, 0}).productState(), ProductInstalled);

    // State 2 and unpersisted changes write nothing.
    Product norvik = makeProduct("Vexilo Norvik", {1, 0, 0, 0});
    // Neither call writes: state 2 is not stored, and state 1 without persist changes only memory.
    norvik.setState(ProductUpdateAvailable, true);
    norvik.setState(ProductInstalled, false);
    user.sync();
    EXPECT_FALSE(user.childGroups().contains("vexilo norvik"));
}

// Names that differ only in case share one settings group: an install records its exact name,
// and the other name does not read that record as its own. A record of no name (made before
// names were recorded, or by an installer) still counts for the name of its group.
TEST(Product, ARecordIsReadOnlyByTheNameThatMadeIt)
{
    TestEnvironment environment;
    // The install records "Film Pack" as its name in the group "film pack".
    Product film = makeProduct("Film Pack", {1, 0, 0, 0});
    film.setState(ProductInstalled, true);
    film.setInstallPath("C:/Programs/Film Pack/film.exe");
    EXPECT_EQ(makeProduct("Film Pack", {1, 0, 0, 0}).productState(), ProductInstalled);
    // Same group, other spelling: the recorded name differs, so nothing of the record is read, not
    // even the path.
    const Product shouting = makeProduct("FILM PACK", {1, 0, 0, 0});
    EXPECT_EQ(shouting.productState(), ProductNotInstalled);
    EXPECT_FALSE(shouting.installedVersion().isSet());
    EXPECT_EQ(shouting.installPath(), "");

    // The helper stores no name, so the record counts for any name whose lower case is "grain
    // pack".
    storeInstalledVersion("Grain Pack", "1.0.0.0", QSettings::UserScope);
    EXPECT_EQ(makeProduct("GRAIN PACK", {1, 0, 0, 0}).productState(), ProductInstalled);
}

// A card's record takes a newer catalog's fields and keeps what it knows of the installation.
TEST(Product, TakingANewerCatalogsFieldsKeepsTheInstallation)
{
    TestEnvironment environment;
    storeInstalledVersion("Vexilo Norvik", "1.8.0.0", QSettings::UserScope);
    Product card = makeProduct("Vexilo Norvik", {1, 8, 0, 0});
    card.setInstallPath("C:/Programs/Norvik/norvik.exe");
    ASSERT_EQ(card.productState(), ProductInstalled);
    // A newer record built from its own fields; the card keeps its own installation when it takes
    // them.
    const Product newer("Vexilo Norvik", ProductVersion(1, 9, 0, 0), QUrl("https://files.example/norvik-1.9.msi"),
                        QUrl(), QUrl("https://help.example/norvik"), "ab12", 3, "https://store.example/norvik", "Norvik");
    EXPECT_FALSE(card.hasCatalogFieldsOf(newer));
    card.takeCatalogFields(newer);
    EXPECT_TRUE(card.hasCatalogFieldsOf(newer));
    EXPECT_EQ(card.productState(), ProductUpdateAvailable);
    EXPECT_EQ(text(card.installedVersion()), "1.8.0.0");
    EXPECT_EQ(card.installPath(), "C:/Programs/Norvik/norvik.exe");
    EXPECT_EQ(card.url(), QUrl("https://files.example/norvik-1.9.msi"));
    EXPECT_EQ(card.displayGroup(), newer.displayGroup());
    EXPECT_EQ(card.fsProductVerbose(), "Norvik");
}

TEST(ProductSettings, GroupFunctionsAtTopLevelAndInGroups)
{
    TestEnvironment environment;
    // An empty group name writes the keys at the top level.
    EXPECT_TRUE(writeSettingsGroup("Group", {{"a", "1"}, {"b", "2"}}));
    EXPECT_TRUE(writeSettingsGroup(QString(), {{"top", "x"}}));
    SettingsValues values{{"a", "old"}, {"missing", "old"}};
    // "GROUP" reaches the values written under "Group"; each listed key is replaced, a missing one
    // by empty text, and the unlisted "b" is not added.
    EXPECT_TRUE(readSettingsGroup("GROUP", values, false));
    EXPECT_EQ(values, SettingsValues({{"a", "1"}, {"missing", ""}}));

    EXPECT_TRUE(removeSettingsGroup(QString(), {{"top", ""}}));
    // An empty key list removes the whole group, so with "top" removed no key is left.
    EXPECT_TRUE(removeSettingsGroup("group", {}));
    QSettings user;
    EXPECT_TRUE(user.allKeys().isEmpty()) << user.allKeys().join(',').toStdString();
}
