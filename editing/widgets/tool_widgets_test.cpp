/*
 * Checks the tool widgets from outside: their meta-object interfaces, and the header driving
 * GenericToolWidget's signals and restoring button visibility. It also checks that ModifierButton
 * reports the button and modifiers both from real clicks and through a meta-object call,
 * LookGroup's fallback between languages, and ToolPresetManager's signals by file name. The widget
 * tests show their windows and wait for exposure so the simulated clicks reach visible widgets.
 */
#include "editing/widgets/generic_tool_widget.h"
#include "editing/widgets/look_group.h"
#include "editing/widgets/modifier_button.h"
#include "editing/widgets/tool_header_widget.h"
#include "editing/widgets/tool_preset_manager.h"
#include "editing/widgets/testing/widget_events.h"
#include "manager/app/testing/test_environment.h"
#include "testing/patience.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(ToolWidgetInterfaces, MetaObjectsAsHostsConnectToThem)
{
    // Each row gives a class, its direct superclass and the signals and slots it declares itself;
    // the lists must match entry for entry, so a renamed, added or dropped signature fails the
    // test.
    struct Case {
        const QMetaObject* meta;
        const char* className;
        const char* superClass;
        QStringList methods;
    };
    const Case cases[] = {
        {&GenericToolWidget::staticMetaObject, "GenericToolWidget", "QWidget",
         {"toolOpenChanged(bool)", "toolEnabledChanged(bool)"}},
        {&ToolHeaderWidget::staticMetaObject, "ToolHeaderWidget", "QFrame",
         {"showButtonToggled(bool)", "enablerButtonToggled(bool)"}},
        {&ModifierButton::staticMetaObject, "ModifierButton", "QPushButton",
         {"clicked(Qt::MouseButton,Qt::KeyboardModifiers)", "mousePressEvent(QMouseEvent*)"}},
        {&LookGroup::staticMetaObject, "LookGroup", "ExpandableGroup", {"lookAdded(Look*)", "lookRemoved(QModelIndex)"}},
        {&ToolPresetManager::staticMetaObject, "ToolPresetManager", "QObject",
         {"presetAdded(QString)", "presetRemoved(QString)", "presetUpdated(QString)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        EXPECT_STREQ(c.meta->className(), c.className);
        EXPECT_STREQ(c.meta->superClass()->className(), c.superClass);
        EXPECT_EQ(ownMethods(*c.meta), c.methods);
        // Count equal to offset means the class adds no properties of its own, and the next line
        // checks the same for enumerators.
        EXPECT_EQ(c.meta->propertyCount(), c.meta->propertyOffset());
        EXPECT_EQ(c.meta->enumeratorCount(), c.meta->enumeratorOffset());
    }
    // mousePressEvent must stay a private slot: the meta-object call in the ModifierButton test
    // depends on it being a slot.
    const int slot = ModifierButton::staticMetaObject.indexOfMethod("mousePressEvent(QMouseEvent*)");
    ASSERT_GE(slot, 0);
    EXPECT_EQ(ModifierButton::staticMetaObject.method(slot).access(), QMetaMethod::Private);
    EXPECT_EQ(ModifierButton::staticMetaObject.method(slot).methodType(), QMetaMethod::Slot);
}

TEST(ToolWidgetInterfaces, HeaderDrivesTheToolsSignals)
{
    GenericToolWidget tool;
    // Parented to the tool, so destroying the tool also deletes the header.
    auto* header = new ToolHeaderWidget(&tool);
    tool.attachHeader(header);
    QSignalSpy open(&tool, &GenericToolWidget::toolOpenChanged);
    QSignalSpy enabled(&tool, &GenericToolWidget::toolEnabledChanged);
    tool.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tool, patienceMs(30000)));
    // Both buttons start checked, so one click each turns them off, and the tool is expected to
    // report false exactly once per signal.
    QTest::mouseClick(header->headerToggleButton(), Qt::LeftButton);
    QTest::mouseClick(header->enablerButton(), Qt::LeftButton);
    ASSERT_EQ(open.count(), 1);
    EXPECT_FALSE(open.first().at(0).toBool());
    ASSERT_EQ(enabled.count(), 1);
    EXPECT_FALSE(enabled.first().at(0).toBool());

    // The recorded hidden state wins over a direct show(), while the enabler's recorded state is
    // still visible.
    header->setShowButtonVisibility(false);
    header->headerToggleButton()->show();
    header->restoreHeaderVisibility();
    EXPECT_FALSE(header->headerToggleButton()->isVisible());
    EXPECT_TRUE(header->enablerButton()->isVisible());
}

TEST(ToolWidgetInterfaces, ModifierButtonTellsButtonAndModifiers)
{
    ModifierButton button;
    button.resize(80, 30);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button, patienceMs(30000)));
    std::vector<std::pair<Qt::MouseButton, Qt::KeyboardModifiers>> pressed;
    QObject::connect(&button, QOverload<Qt::MouseButton, Qt::KeyboardModifiers>::of(&ModifierButton::clicked),
                     [&pressed](Qt::MouseButton which, Qt::KeyboardModifiers held) { pressed.emplace_back(which, held); });
    // QPushButton's own clicked(bool) fires only for the left click, hence a count of 1 after two
    // clicks.
    QSignalSpy plainClicked(&button, QOverload<bool>::of(&QPushButton::clicked));
    QTest::mouseClick(&button, Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier, QPoint(10, 10));
    QTest::mouseClick(&button, Qt::RightButton, Qt::ControlModifier, QPoint(10, 10));
    ASSERT_EQ(pressed.size(), 2u);
    EXPECT_EQ(pressed[0].first, Qt::LeftButton);
    EXPECT_EQ(pressed[0].second, Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(pressed[1].first, Qt::RightButton);
    EXPECT_EQ(pressed[1].second, Qt::ControlModifier);
    EXPECT_EQ(plainClicked.count(), 1); // the standard click still works for the left button

    // The override is a slot: invoking it through the meta-object system runs the press.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::MiddleButton, Qt::MiddleButton, Qt::MetaModifier);
    // The event lives on the stack and is passed by pointer; the middle button with Meta becomes
    // the third recorded pair.
    ASSERT_TRUE(QMetaObject::invokeMethod(&button, "mousePressEvent", Q_ARG(QMouseEvent*, &press)));
    ASSERT_EQ(pressed.size(), 3u);
    EXPECT_EQ(pressed[2].first, Qt::MiddleButton);
    EXPECT_EQ(pressed[2].second, Qt::MetaModifier);
}

TEST(ToolWidgetInterfaces, LookGroupNamesByLanguage)
{
    TestEnvironment environment;
    LookGroup group;
    // With no name set yet, every language gives an empty name.
    EXPECT_TRUE(group.localisedName(QStringLiteral("de")).isEmpty());
    group.setName(QStringLiteral("fr"), QStringLiteral("Portraits (fr)"));
    // With only French set, a German request falls back to it.
    EXPECT_EQ(group.localisedName(QStringLiteral("de")), QStringLiteral("Portraits (fr)"));
    group.setName(QStringLiteral("en"), QStringLiteral("Portraits"));
    group.setName(QStringLiteral("de"), QStringLiteral("Porträts"));
    EXPECT_EQ(group.localisedName(QStringLiteral("de")), QStringLiteral("Porträts"));
    // Once English exists, a missing language falls back to English rather than French or German.
    EXPECT_EQ(group.localisedName(QStringLiteral("ja")), QStringLiteral("Portraits"));
    // An empty code means the current UI language.
    EXPECT_EQ(group.localisedName(QString()), group.localisedName(AppEnvironment::uiLanguageCode()));
    QSignalSpy status(&group, &ExpandableGroup::statusChanged);
    emit group.statusChanged(true);
    EXPECT_EQ(status.count(), 1);
}

TEST(ToolWidgetInterfaces, ToolPresetManagerAnnouncesByFileName)
{
    QTemporaryDir dir;
    // The subfolder does not exist yet, so the first save has to create it.
    ToolPresetManager manager(dir.filePath(QStringLiteral("tool-presets")));
    QSignalSpy added(&manager, &ToolPresetManager::presetAdded);
    QSignalSpy updated(&manager, &ToolPresetManager::presetUpdated);
    QSignalSpy removed(&manager, &ToolPresetManager::presetRemoved);

    EXPECT_TRUE(manager.savePreset(QStringLiteral("warm.preset"), "a"));
    // Saving the same name again replaces the data and counts as an update, not a second addition.
    EXPECT_TRUE(manager.savePreset(QStringLiteral("warm.preset"), "b"));
    EXPECT_EQ(manager.presetData(QStringLiteral("warm.preset")), QByteArray("b"));
    EXPECT_EQ(manager.presetFileNames(), QStringList{QStringLiteral("warm.preset")});
    EXPECT_TRUE(manager.removePreset(QStringLiteral("warm.preset")));
    // The file is gone, so the second removal fails and emits nothing.
    EXPECT_FALSE(manager.removePreset(QStringLiteral("warm.preset")));
    // Empty, dot-dot, parent-relative and nested names are all refused before any file is touched.
    for (const char* bad : {"", "..", "../escape.preset", "sub/dir.preset"})
        EXPECT_FALSE(manager.savePreset(QString::fromLatin1(bad), "x")) << bad;

    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.first().at(0).toString(), QStringLiteral("warm.preset"));
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    // "../escape.preset" would have landed beside the preset folder, and nothing was written
    // there.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("escape.preset"))));
}

} // namespace
