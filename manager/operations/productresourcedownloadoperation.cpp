/*
 * Fetches a product card's icon and description into its resource folder, and decides whether the
 * copies already there can be kept. perform downloads the icon first, with isUsableIcon as its
 * accept check, and then the description. cachedResourcesAreFresh weighs the files' dates, the
 * same icon check and the product's state, so a card can skip the operation. The constructor
 * copies the URL and the paths out of the Product.
 */
#include "manager/operations/productresourcedownloadoperation.h"

#include "manager/app/logging.h"
#include "manager/operations/filedownload.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLocale>

namespace {

// The most bytes of a card's icon and of its description.
constexpr qint64 kMaxIconBytes = 4 << 20;
// 256 << 10 is 256 KiB; the icon's 4 << 20 above is 4 MiB.
constexpr qint64 kMaxDescriptionBytes = 256 << 10;
// How far a file's date may lie ahead of the clock (file systems round their times).
constexpr int kClockSlackSeconds = 60;

} // namespace

ProductResourceDownloadOperation::ProductResourceDownloadOperation(const Product &product, QObject *parent)
    : Operation(parent)
    , m_baseUrl(product.resourcesUrl())
    , m_iconFile(product.iconFile())
    , m_descriptionFile(product.descriptionFile())
{
}

QString ProductResourceDownloadOperation::baseUrl() const
{
    return m_baseUrl;
}

bool ProductResourceDownloadOperation::cachedResourcesAreFresh(const Product &product, const QDateTime &now)
{
    const QFileInfo icon(product.iconFile());
    const QFileInfo description(product.descriptionFile());
    const QDateTime oldestKept = now.addDays(-kResourceKeepDays);
    // A file dated after now was written before the clock went back: its age is unknown.
    const QDateTime newestKept = now.addSecs(kClockSlackSeconds);
    // Strictly after oldestKept, up to and including newestKept: with kResourceKeepDays at 7, a
    // file 6 days old is kept and one exactly 7 days old is not; a file 5 s ahead of now is kept
    // and one a day ahead is not.
    const auto kept = [&](const QFileInfo &file) {
        return file.exists() && file.lastModified() > oldestKept && file.lastModified() <= newestKept;
    };
    return kept(icon) && kept(description) && product.productState() != ProductUpdateAvailable
           && isUsableIcon(icon.filePath());
}

bool ProductResourceDownloadOperation::isUsableIcon(const QString &file, QString *why)
{
    QImageReader reader(file);
    // size() comes from the header, so a 16384 x 16384 picture packed into a small file is refused
    // without being decoded; 512 x 512 passes, 513 x 1 does not.
    const QSize size = reader.size();
    QString problem;
    if (!reader.canRead())
        problem = QStringLiteral("not a picture: %1").arg(reader.errorString());
    else if (!size.isValid())
        problem = QStringLiteral("a picture of unknown size");
    else if (size.width() > kMaxIconSide || size.height() > kMaxIconSide)
        problem = QStringLiteral("%1 x %2 pixels, more than the %3 x %3 a card shows")
                      .arg(size.width()).arg(size.height()).arg(kMaxIconSide);
    if (why)
        *why = problem;
    return problem.isEmpty();
}

QImage ProductResourceDownloadOperation::readIcon(const QString &file)
{
    return isUsableIcon(file) ? QImageReader(file).read() : QImage();
}

bool ProductResourceDownloadOperation::downloadIcon()
{
    FileDownload download;
    download.url = QUrl(m_baseUrl + QStringLiteral("/icon.png"));
    download.target = m_iconFile;
    download.maximumSize = kMaxIconBytes;
    // The check receives the fetched file and logs the refusal reason with the URL; the tests show
    // that a refused icon leaves the earlier one on disk.
    download.accept = [url = download.url](const QString &file) {
        QString why;
        if (isUsableIcon(file, &why))
            return true;
        qCWarning(managerLogCategory) << "the icon from" << url.toString() << "is refused:" << why;
        return false;
    };
    if (downloadToFile(download))
        return true;
    qCWarning(managerLogCategory) << "Can't download icon file from " << download.url.toString();
    return false;
}

bool ProductResourceDownloadOperation::downloadDescription()
{
    // The application's locale is tried first and en_US second, so when the locale is en_US itself
    // the same URL is requested twice; the loop stops at the first success.
    const QStringList locales = {QLocale().name(), QStringLiteral("en_US")};
    for (const QString &locale : locales) {
        FileDownload download;
        download.url = QUrl(m_baseUrl + QStringLiteral("/description.") + locale + QStringLiteral(".txt"));
        download.target = m_descriptionFile;
        download.maximumSize = kMaxDescriptionBytes;
        if (downloadToFile(download))
            return true;
    }
    qCWarning(managerLogCategory) << "Can't download description.";
    return false;
}

void ProductResourceDownloadOperation::perform()
{
    done(downloadIcon() && downloadDescription() ? Success : Failure);
}
