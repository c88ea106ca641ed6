/*
 * Checks the texts and class facts a cue gives about itself: its display names, debug description,
 * tab-separated line, class lookup by name and the base type's fixed answers. The name and line
 * tests walk tables of cases and make a new cue for each row, so no value carries over from one
 * row to the next. Expected texts are compared as whole strings, so a change of separator, order
 * or time format fails here. A workspace is set up only where a cue is asked for its parent list,
 * and log output is captured only around the class lookup that fails.
 */
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "CueTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace cuetest;

// Three texts are checked per row because they fall back differently: the display name ends in a
// placeholder built from the type, while the list name stays empty when neither a name nor a
// default name is set.
TEST(CueNames, DisplayNamesFallBackToTheDefaultNameThenToTheType)
{
    struct Case {
        const char* name;
        const char* defaultName;
        bool list;
        bool cart;
        const char* number;
        const char* display;
        const char* numberAndName;
        const char* listName;
    };
    // The number goes in front with a middle dot only when there is one: "5" and "Door slam" give
    // "5 · Door slam", an empty number gives the name alone. The last row shows that a name of its
    // own beats the default name, even for a list.
    const Case cases[] = {
        {"Door slam", "", false, false, "5", "Door slam", "5 \u00B7 Door slam", "Door slam"},
        {"Door slam", "", false, false, "", "Door slam", "Door slam", "Door slam"},
        {"", "Fade Main", false, false, "3", "Fade Main", "3 \u00B7 Fade Main", "Fade Main"},
        {"", "", false, false, "", "(Untitled Group Cue)", "(Untitled Group Cue)", ""},
        {"", "", true, false, "", "(Untitled Cue List)", "(Untitled Cue List)", ""},
        {"", "", false, true, "1", "(Untitled Cue Cart)", "1 \u00B7 (Untitled Cue Cart)", ""},
        {"Main", "Fade Main", true, false, "", "Main", "Main", "Main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        const auto cue = Cue::create<ListTestCue>();
        cue->setName(QString::fromUtf8(c.name));
        cue->m_defaultName = QString::fromUtf8(c.defaultName);
        cue->m_list = c.list;
        cue->m_cart = c.cart;
        cue->setNumber(QString::fromUtf8(c.number));
        EXPECT_EQ(cue->displayName(), QString::fromUtf8(c.display));
        EXPECT_EQ(cue->displayNumberAndName(), QString::fromUtf8(c.numberAndName));
        EXPECT_EQ(cue->listName(), QString::fromUtf8(c.listName));
    }
}

TEST(CueNames, DebugDescriptionMarksTemplates)
{
    const auto cue = Cue::create<TestCue>();
    cue->setUniqueID(QStringLiteral("U-1"));
    cue->setNumber(QStringLiteral("2"));
    cue->setName(QStringLiteral("Rain"));
    EXPECT_EQ(cue->description(), QStringLiteral("<Test NUMBER:2 NAME:Rain ID:U-1>"));
    cue->setIsCueTemplate(true);
    EXPECT_EQ(cue->description(), QStringLiteral("<Test NUMBER:2 NAME:Rain ID:U-1 - Template>"));
}

// Eight tabs part nine fields: number, target, name, pre-wait, duration, post-wait, continue mode,
// hot key and notes.
TEST(CueNames, TabularLinesHaveNineFields)
{
    const auto target = Cue::create<TestCue>();
    target->setNumber(QStringLiteral("9"));
    target->setName(QStringLiteral("Blackout"));
    const auto unnumbered = Cue::create<TestCue>();
    unnumbered->setName(QStringLiteral("Loose end"));

    struct Case {
        const char* what;
        std::function<void(TestCue&)> edit;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"no target, continue mode 0", [](TestCue&) {}, "\t\t\t00:00.000\t00:00.000\t00:00.000\t\t\t\n"},
        {"numbered cue target and auto-continue",
         [&](TestCue& c) {
             c.setNumber(QStringLiteral("4"));
             c.setName(QStringLiteral("Go"));
             c.setCueTarget(target);
             c.setPreWait(1.5);
             c.setPostWait(2.25);
             c.setContinueMode(1);
         },
         "4\t9 Blackout\tGo\t00:01.500\t00:00.000\t00:02.250\tauto-continue\t\t\n"},
        {"unnumbered target, auto-follow counts the duration as post-wait",
         [&](TestCue& c) {
             c.setCueTarget(unnumbered);
             c.setDuration(3.0);
             // The stored post-wait of 9 must not show: with continue mode 2 the line prints the
             // duration, 3 seconds, in both the duration and the post-wait field.
             c.setPostWait(9.0);
             c.setContinueMode(2);
         },
         "\tLoose end\t\t00:00.000\t00:03.000\t00:03.000\tauto-follow\t\t\n"},
        {"a file target wins over a cue target",
         [&](TestCue& c) {
             c.setCueTarget(target);
             c.setFileTarget(OrvAlias::aliasWithPath(QCoreApplication::applicationFilePath()));
         },
         nullptr},
        {"notes and names with tabs and line breaks stay on one line",
         [](TestCue& c) {
             c.setName(QStringLiteral("A\tB"));
             c.setScriptNotes(QStringLiteral("first line\nsecond\tline"));
         },
         "\t\tA B\t00:00.000\t00:00.000\t00:00.000\t\t\tfirst line second line\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto cue = Cue::create<TestCue>();
        c.edit(*cue);
        const QString line = cue->tabularStringDescription();
        EXPECT_TRUE(line.endsWith(QLatin1Char('\n')));
        // Counting separators catches a tab or line break leaking out of a name or note, which
        // would shift the later fields or split the row.
        EXPECT_EQ(line.count(QLatin1Char('\t')), 8);
        EXPECT_EQ(line.count(QLatin1Char('\n')), 1);
        // A null line marks the row whose text depends on where the test program lies; only its
        // target field, index 1, is compared.
        if (c.line != nullptr) {
            EXPECT_EQ(line, QString::fromUtf8(c.line));
        } else {
            EXPECT_EQ(line.split(QLatin1Char('\t')).at(1), QCoreApplication::applicationFilePath());
        }
    }
}

TEST(CueNames, TabularLineShowsTheHotKeyOnlyWhenItIsOn)
{
    const auto cue = Cue::create<TestCue>();
    OrvHotKey key;
    key.setKeyCode(0);
    key.setKeyCharacter('a');
    cue->setHotKey(key);
    // Field 7 holds the hot key. It stays empty although a key is set, until the cue's use of it
    // is switched on.
    EXPECT_TRUE(cue->tabularStringDescription().split(QLatin1Char('\t')).at(7).isEmpty());
    cue->setUseHotKey(true);
    EXPECT_EQ(cue->tabularStringDescription().split(QLatin1Char('\t')).at(7), key.displayString());
}

TEST(CueNames, CueClassesAreFoundByNameOrRenaming)
{
    Cue::create<TestCue>();
    const CueClassPtr found = Cue::cueClassWithName(QStringLiteral("TestCue"));
    ASSERT_TRUE(found);
    const CuePtr made = found->create();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->type(), QStringLiteral("Test"));

    // After this an old name leads to the class registered under the new one, and the class found
    // carries the new name, not the one asked for.
    OrvArchiveRegistry::registerRenaming(QStringLiteral("OldTestCue"), QStringLiteral("TestCue"));
    const CueClassPtr renamed = Cue::cueClassWithName(QStringLiteral("OldTestCue"));
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, QStringLiteral("TestCue"));

    tovratest::LogCapture log;
    EXPECT_FALSE(Cue::cueClassWithName(QStringLiteral("SpaceshipCue")));
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: Could not find Cue class with name: SpaceshipCue")));
}

TEST(CueNames, BaseTypeAnswers)
{
    const auto cue = Cue::create<Cue>();
    EXPECT_EQ(cue->type(), QStringLiteral("Cue"));
    // The placeholder is "(Untitled", the type and "Cue)", so the base type "Cue" gives the
    // doubled word.
    EXPECT_EQ(cue->displayName(), QStringLiteral("(Untitled Cue Cue)"));
    EXPECT_EQ(cue->minimumBuildNumber(), 5500);
    EXPECT_TRUE(cue->countsTowardCueCounts());
    EXPECT_TRUE(cue->shouldReloadOnStart());
    EXPECT_FALSE(cue->canTargetSettings());
    EXPECT_FALSE(cue->canHandleCue(*cue));
    // An exact count: adding or removing a core property means changing this number too.
    EXPECT_EQ(cue->keysForCoreProperties().size(), 47);
    EXPECT_TRUE(cue->keysForCoreProperties().contains(QStringLiteral("cueTarget")));
    EXPECT_FALSE(cue->startTime());
    // Compared as a full set, so a class added to the decoder's list fails here as surely as one
    // left out.
    EXPECT_EQ(Cue::decodingClasses(),
              (QSet<QString>{QStringLiteral("NSString"), QStringLiteral("Cue"), QStringLiteral("OrvAlias"),
                             QStringLiteral("MidiTrigger"), QStringLiteral("OrvHotKey"), QStringLiteral("OrvTimecode")}));
    const auto list = Cue::create<ListTestCue>();
    list->m_list = true;
    EXPECT_FALSE(list->shouldReloadOnStart());

    TestWorkspace workspace;
    const auto owner = Cue::create<ListTestCue>();
    cue->setUniqueID(QStringLiteral("in-list"));
    workspace.lists.insert(QStringLiteral("in-list"), owner);
    // The workspace already maps this ID to its list, but the cue can ask only through its own
    // workspace pointer, which is set on the next line.
    EXPECT_FALSE(cue->parentList()) << "no workspace, no list";
    cue->setWorkspace(&workspace);
    EXPECT_EQ(cue->parentList(), owner);
}
