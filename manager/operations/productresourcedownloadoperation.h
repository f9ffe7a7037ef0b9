// ProductResourceDownloadOperation: fetches a product card's icon and its description in the
// application's language (falling back to en_US) into the product's resource folder. A card
// fetches them when they are missing, older than kResourceKeepDays (or dated after now: the
// clock was moved back), the icon is not one a card can show, or the product has an update.
//
// An icon is a picture of at most kMaxIconSide pixels each way, judged by its header before
// anything is decoded: a small file may announce a picture of gigabytes.
#pragma once

#include "manager/product/product.h"
#include "manager/operations/operation.h"

#include <QDateTime>
#include <QImage>

class ProductResourceDownloadOperation : public Operation
{
    Q_OBJECT
public:
    static constexpr int kResourceKeepDays = 7;
    // Larger than a card shows on any screen (its icon place is 80 x 70, up to four times that on
    // dense screens).
    static constexpr int kMaxIconSide = 512;

    // Keeps a copy of what it needs from the card's record.
    explicit ProductResourceDownloadOperation(const Product &product, QObject *parent = nullptr);

    // Fetches the icon, then the description; Success when both arrived, Failure otherwise (the
    // description is not tried when the icon failed). Files on disk change only on success.
    void perform() override;
    // Runs in the controller's background lane: it never holds up an install.
    bool runsInBackground() const override { return true; }

    // The product's resource files can be used as they are: both exist, both were modified
    // strictly after now minus kResourceKeepDays and not after now, the icon is usable, and no
    // update of the product is available.
    static bool cachedResourcesAreFresh(const Product &product, const QDateTime &now = QDateTime::currentDateTime());

    // The file is a picture a card can show; otherwise false with the reason in *why.
    static bool isUsableIcon(const QString &file, QString *why = nullptr);
    // The icon in the file, or a null image when it is not usable.
    static QImage readIcon(const QString &file);

    QString baseUrl() const;

private:
    bool downloadIcon();
    bool downloadDescription();

    QString m_baseUrl;         // the product's resourcesUrl()
    QString m_iconFile;        // the product's iconFile()
    QString m_descriptionFile; // the product's descriptionFile()
};
