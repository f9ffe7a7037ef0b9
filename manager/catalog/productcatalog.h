// ProductCatalog: the maker's products as the API server publishes them. The last good answer
// is kept as "product_catalog.json" in the cache folder and read at construction, so it serves
// while the manager is offline; updateCatalog() downloads a fresh one. An HTTP 409 answer means
// the manager itself is out of date (needsUpgrade).
#pragma once

#include "manager/product/product.h"

#include <QFile>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QUrl>

class ProductCatalog : public QObject
{
    Q_OBJECT
public:
    // The format version this manager reads; newer catalogs yield no products.
    static constexpr int kFormatVersion = 1;

    explicit ProductCatalog(QObject *parent = nullptr);
    // An empty url stands for AppEnvironment::productsUrl(), an empty folder for the cache folder.
    ProductCatalog(const QUrl &url, const QString &folder, QObject *parent = nullptr);

    // Reads the catalog file into products(). False (products unchanged) when there is no
    // file; a file that does not parse gives an empty list and true.
    bool readCatalog();
    // Why the last updateCatalog() kept the cached catalog.
    enum class Problem {
        None,              // the download replaced it
        Unreachable,       // no answer from the server (no network, refused, TLS, time limit)
        ServerError,       // the server answered with an error (serverStatus() says which)
        NotACatalog,       // the server's answer is no product catalog
        NewerFormat,       // a catalog of a newer format than this manager reads
        EmptyList,         // a catalog that lists no product: it would empty the window
        DiskFull,          // the catalog could not be written here, the folder being writable
        FolderNotWritable, // the cache folder cannot be written
    };

    // Downloads the catalog (nested event loop on the calling thread) and reads it. False when
    // the download failed or the answer was not a catalog with products: the cached file and
    // products() stay as they were, and lastProblem() says why. HTTP 409 emits needsUpgrade()
    // before returning false.
    bool updateCatalog();
    Problem lastProblem() const { return m_problem; }
    // The HTTP status of the server's last answer; 0 when none arrived.
    int serverStatus() const { return m_serverStatus; }
    // The folder the catalog is kept in.
    QString folder() const { return m_folder; }

    QList<Product> products() const;
    QUrl url() const;
    QString fileName() const;

    // The catalog's entries as Product records, in order. Entries whose name could not be a
    // folder name (empty, path separators, "..") or leave no room for its installer file are
    // skipped, and of names that differ only in case one is kept (below).
    static QList<Product> parseProductCatalog(const QJsonDocument &document);

signals:
    void needsUpgrade();

private:
    QUrl m_url;
    QString m_folder;
    QFile m_file;              // folder + "/product_catalog.json", absolute
    QList<Product> m_products; // entries of the last file read, in file order
    Problem m_problem = Problem::None;
    int m_serverStatus = 0;
};
