/*
 * Builds a dialog whose combo box lists product display languages and stores the chosen one at
 * once. The constructor asks AppEnvironment whether the manager identity is active. That answer
 * picks the title, a fixed height, and whether ten or six languages are offered. languageNames and
 * languageCodes read the same table up to the same count, so a combo index is also an index into
 * the code list. A lambda keeps its own copy of that code list and hands the code for each new
 * index to AppEnvironment::setLanguage.
 */
#include "manager/ui/settingsdialog.h"

#include "manager/app/environment.h"
#include "manager/app/logging.h"
#include "ui_settingsdialog.h"

#include <QDebug>

#include <iterator>

namespace {

// The languages offered, in order; the last four only for the manager identity. The display
// texts are each language's own name and are not translated.
struct OfferedLanguage {
    const char *name; // UTF-8
    const char *code; // handed to AppEnvironment::setLanguage
};

const OfferedLanguage kOfferedLanguages[] = {
    {"English", "en"}, {"Deutsch", "de"}, {"Français", "fr"}, {"Español", "es"}, {"中文", "zh"},
    {"Русский", "ru"}, {"한국어", "ko"},   {"日本語", "ja"},   {"Nederlands", "nl"}, {"Português (Brasil)", "pt"},
};
// The first six entries, English through Русский, are offered to every identity.
constexpr int kCommonLanguageCount = 6;

int offeredLanguageCount(bool managerIdentity)
{
    return managerIdentity ? int(std::size(kOfferedLanguages)) : kCommonLanguageCount;
}

} // namespace

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
    , m_form(new Ui::SettingsDialog)
{
    m_form->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const bool managerIdentity = AppEnvironment::isManagerIdentity();
    setWindowTitle(tr("Kivo Manager Menu"));
    if (managerIdentity) {
        qCDebug(managerLogCategory) << "Environment is Solvane";
        setWindowTitle(tr("Solvane Manager settings"));
        setFixedHeight(200);
    }

    // Both lists are built for the same identity, so index i names and codes the same language.
    const QStringList codes = languageCodes(managerIdentity);
    m_form->langComboBox->addItems(languageNames(managerIdentity));

    // An exact match only: a stored regional variant ("en-GB", "de-AT") leaves no selection.
    m_form->langComboBox->setCurrentIndex(codes.indexOf(AppEnvironment::selectedLocale().bcp47Name()));

    // codes is captured by value, so the lambda keeps its list after the constructor returns; an
    // index of -1 (no selection) is ignored.
    connect(m_form->langComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [codes](int index) {
        if (index >= 0 && index < codes.size())
            AppEnvironment::setLanguage(codes.at(index));
    });
}

SettingsDialog::~SettingsDialog()
{
    delete m_form;
}

QStringList SettingsDialog::languageNames(bool managerIdentity)
{
    QStringList names;
    for (int i = 0; i < offeredLanguageCount(managerIdentity); ++i)
        names << QString::fromUtf8(kOfferedLanguages[i].name);
    return names;
}

QStringList SettingsDialog::languageCodes(bool managerIdentity)
{
    QStringList codes;
    for (int i = 0; i < offeredLanguageCount(managerIdentity); ++i)
        codes << QLatin1String(kOfferedLanguages[i].code);
    return codes;
}
