// ProductListPlan: which products the main window's card list shows, in which group and on which
// row of its grid, decided from the products' records alone (no widget), so that a test can
// drive the rules.
//
// The list has two groups, each under a heading:
//   - the installed group: every installed product, except a photo editor older than the one
//     the manager works with (kPhotoEditorName below kPhotoEditorMinimumVersion);
//   - the offered group: products that are not installed, chosen by their sale kind, plus every
//     product an install command asked for (whatever its state), which is then shown here and
//     not in the installed group. Once an installed product of the alternative line is shown,
//     only the alternative line and its add-ons are offered, and never a name holding
//     kHiddenBesideAlternativeLine.
// Both groups keep the order of the entries (the card map's key order).
//
// The grid, from the row `top` down (the rows above it hold the window's notice):
//   top                        the first heading (only when the installed group has cards)
//   top + 1 + i                installed card i
//   top + installed + 2        the second heading
//   top + installed + 4 + i    offered card i
// "installed" counts every card the installed group took before requested cards left it, so a
// requested card leaves an empty row behind. Empty rows take no space.
#pragma once

#include "manager/product/productversion.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class ProductListPlan
{
public:
    // What the plan needs of one card.
    struct Entry {
        QString key;                     // the card map key
        QString name;                    // the product name
        bool installed = false;          // state 1 or 2
        int forSale = 0;                 // the catalog's sale kind
        ProductVersion installedVersion;
        bool requested = false;          // an install command asked for it
    };

    // The entries in the list's order; `top` is the first row the list may use.
    ProductListPlan(const QList<Entry> &entries, int top);

    // The keys of the cards to show, installed group first, and the row of each.
    QStringList keys() const { return m_installed + m_offered; }
    QVector<int> rows() const { return m_rows; }
    // How many of keys() belong to the installed group (the first ones).
    int installedShown() const { return m_installed.size(); }
    // How many cards the installed group took (requested ones that went down included).
    int installedCount() const { return m_installedCount; }
    int offeredCount() const { return m_offered.size(); }
    // An installed product of the alternative line is shown.
    bool alternativeLineShown() const { return m_alternativeLineShown; }
    // The index in keys() of the last requested card (the one to scroll to); -1 when none.
    int lastRequested() const { return m_lastRequested; }

    int firstHeadingRow() const { return m_top; }
    int secondHeadingRow() const;

private:
    bool isOffered(const Entry &entry) const;

    int m_top;
    QStringList m_installed;
    QStringList m_offered;
    QVector<int> m_rows;
    int m_installedCount = 0;
    bool m_alternativeLineShown = false;
    int m_lastRequested = -1;
};
