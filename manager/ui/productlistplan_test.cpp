/*
 * Checks ProductListPlan one table row at a time. Small helpers build Entry records, and each case
 * builds a plan from them at a given top row. It then compares the shown cards as "key@row"
 * strings, the installed count, both heading rows, the alternative line flag and the index of the
 * last requested card. A second test covers an empty entry list.
 */
#include "manager/ui/productlistplan.h"

#include "manager/product/product.h"

#include <gtest/gtest.h>

namespace {

using Entry = ProductListPlan::Entry;

// "key@row" for every card the plan shows, top to bottom.
QStringList placed(const ProductListPlan &plan)
{
    // Pairs keys() and rows() by index, which assumes the plan gives one row for each key it
    // shows.
    QStringList cards;
    for (int i = 0; i < plan.keys().size(); ++i)
        cards << QStringLiteral("%1@%2").arg(plan.keys().at(i)).arg(plan.rows().at(i));
    return cards;
}

Entry offered(const char *name, int forSale)
{
    // An entry that is not installed: its key and its name are the same string, its version is
    // empty and it is not requested.
    return {QString::fromLatin1(name), QString::fromLatin1(name), false, forSale, {}, false};
}

Entry installed(const char *name, int forSale, ProductVersion version = {1, 0, 0, 0})
{
    return {QString::fromLatin1(name), QString::fromLatin1(name), true, forSale, version, false};
}

// Takes the entry by value, so it can wrap either helper and set the request flag on the copy it
// returns.
Entry requested(Entry entry)
{
    entry.requested = true;
    return entry;
}

} // namespace

// The rules of the two groups and the rows they take, one case a line; entries come in the card
// map's order.
TEST(ProductListPlan, GroupsAndRows)
{
    // Worked rows: in the second case, with top 0 and two installed cards, A and C take rows 1 and
    // 2, the second heading falls on 0 + 2 + 2 = 4 and offered B on 0 + 2 + 4 = 6. In the last
    // case B counts toward the three installed cards but is shown among the offered, so row 2
    // stays empty and lastRequested is 3, the index of F in A C B F G.
    const struct {
        const char *name;
        QList<Entry> entries;
        int top;
        QStringList cards;
        int installedCount;
        int secondHeadingRow;
        bool alternativeLine;
        int lastRequested;
    } cases[] = {
        {"nothing installed: kinds 0 to 2 offered below the empty rows",
         {offered("A", 0), offered("B", 1), offered("C", 2), offered("D", 3), offered("E", 4), offered("F", 5),
          offered("G", 17)},
         0, {"A@4", "B@5", "C@6", "G@7"}, 0, 2, false, -1},
        {"installed ones first, under the first heading",
         {installed("A", 0), offered("B", 1), installed("C", 5)}, 0, {"A@1", "C@2", "B@6"}, 2, 4, false, -1},
        {"rows start below the notice",
         {installed("A", 0), offered("B", 1)}, 2, {"A@3", "B@7"}, 1, 5, false, -1},
        {"an old photo editor is shown nowhere",
         {installed("Solvane Photo 2", 3, {2, 0, 0, 9}), offered("B", 1)}, 0, {"B@4"}, 0, 2, false, -1},
        {"a current one is installed (and of the alternative line)",
         {installed("Solvane Photo 2", 3, {2, 0, 1, 0}), offered("B", 1), offered("D", 3), offered("E", 4)}, 0,
         {"Solvane Photo 2@1", "D@5", "E@6"}, 1, 3, true, -1},
        {"beside the alternative line no Benchly, even requested",
         {installed("Alt", 3), offered("Vexilo Benchly", 3), requested(offered("Quorin Set", 0)),
          requested(offered("Benchly Pro", 4))},
         0, {"Alt@1", "Quorin Set@5"}, 1, 3, true, 1},
        {"a requested card is offered whatever its kind and state; its installed row stays empty",
         {installed("A", 0), requested(installed("B", 0)), installed("C", 0), requested(offered("F", 5)), offered("G", 1)},
         0, {"A@1", "C@3", "B@7", "F@8", "G@9"}, 3, 5, false, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProductListPlan plan(c.entries, c.top);
        // Comparing the joined strings prints the whole list of cards when any one of them
        // differs.
        EXPECT_EQ(placed(plan).join(' ').toStdString(), c.cards.join(' ').toStdString());
        EXPECT_EQ(plan.installedCount(), c.installedCount);
        EXPECT_EQ(plan.firstHeadingRow(), c.top);
        EXPECT_EQ(plan.secondHeadingRow(), c.secondHeadingRow);
        EXPECT_EQ(plan.alternativeLineShown(), c.alternativeLine);
        EXPECT_EQ(plan.lastRequested(), c.lastRequested);
        EXPECT_EQ(plan.installedShown() + plan.offeredCount(), c.cards.size());
    }
}

// With no entries the second heading still sits two rows below top (0 + 0 + 2), and no card is
// requested.
TEST(ProductListPlan, AnEmptyListShowsNothing)
{
    const ProductListPlan plan({}, 0);
    EXPECT_TRUE(plan.keys().isEmpty());
    EXPECT_EQ(plan.installedCount(), 0);
    EXPECT_EQ(plan.secondHeadingRow(), 2);
    EXPECT_EQ(plan.lastRequested(), -1);
}
