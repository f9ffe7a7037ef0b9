#include "manager/ui/productlistplan.h"

#include "manager/app/logging.h"
#include "manager/product/product.h"

namespace {

// An installed photo editor older than this is listed nowhere.
const char kPhotoEditorName[] = "Solvane Photo 2";
const char kPhotoEditorMinimumVersion[] = "2.0.1.0";
// Left out of the offered group while an installed product of the alternative line is shown.
const char kHiddenBesideAlternativeLine[] = "Benchly";

// Rows below `top`: the installed cards start under the first heading; the second heading
// follows the installed group after one empty row, and the offered cards after one more.
const int kInstalledCardsRow = 1;
const int kSecondHeadingRow = 2;
const int kOfferedCardsRow = 4;

} // namespace

ProductListPlan::ProductListPlan(const QList<Entry> &entries, int top)
    : m_top(top)
{
    const ProductVersion minimumPhotoEditor = ProductVersion::fromString(QLatin1String(kPhotoEditorMinimumVersion));
    for (const Entry &entry : entries) {
        if (!entry.installed)
            continue;
        if (entry.name.contains(QLatin1String(kPhotoEditorName)) && entry.installedVersion < minimumPhotoEditor) {
            qCDebug(managerLogCategory) << kPhotoEditorName << entry.installedVersion.toString() << "is younger than"
                                        << kPhotoEditorMinimumVersion;
            continue;
        }
        m_rows << top + kInstalledCardsRow + m_installed.size();
        m_installed << entry.key;
        if (entry.forSale == SaleKindAlternativeLine)
            m_alternativeLineShown = true;
    }
    m_installedCount = m_installed.size();

    int lastRequestedOffered = -1;
    for (const Entry &entry : entries) {
        if (!isOffered(entry))
            continue;
        if (entry.requested) {
            // Shown in the offered group only, even when it is installed.
            const int installedAt = m_installed.indexOf(entry.key);
            if (installedAt >= 0) {
                m_installed.removeAt(installedAt);
                m_rows.remove(installedAt);
            }
            lastRequestedOffered = m_offered.size();
        }
        m_offered << entry.key;
    }
    for (int i = 0; i < m_offered.size(); ++i)
        m_rows << top + m_installedCount + kOfferedCardsRow + i;
    if (lastRequestedOffered >= 0)
        m_lastRequested = m_installed.size() + lastRequestedOffered;
    qCDebug(managerLogCategory) << "card list:" << m_installedCount << "installed," << m_offered.size() << "offered";
}

bool ProductListPlan::isOffered(const Entry &entry) const
{
    bool offered = entry.requested;
    if (!offered && !entry.installed) {
        const int kind = entry.forSale;
        offered = m_alternativeLineShown
                      ? (kind == SaleKindAlternativeLine || kind == SaleKindAlternativeAddOn)
                      : (kind != SaleKindAlternativeLine && kind != SaleKindAlternativeAddOn && kind != SaleKindNotOffered);
    }
    return offered && !(m_alternativeLineShown && entry.name.contains(QLatin1String(kHiddenBesideAlternativeLine)));
}

int ProductListPlan::secondHeadingRow() const
{
    return m_top + m_installedCount + kSecondHeadingRow;
}
