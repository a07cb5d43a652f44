/*
 * Tests how the download manager picks a free file name in the download folder, how DownloadNames
 * holds and releases names, and how CleanDownloadName turns a name suggested by a server into one
 * name inside that folder. Each fixture test points HOME and XDG_CONFIG_HOME at a fresh temporary
 * folder before it builds the manager and reads the download location, so both work against that
 * home. Files are made with Touch or Write, and uniqueFilePath is then checked against files on
 * disk, names it gave out before, other downloads' partial files (the name plus ".download"), a
 * path-length limit and the Windows way of resolving names.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <filesystem>

#include "App/CleanDownloadName.h"
#include "App/DownloadManager.h"
#include "App/DownloadNames.h"
#include "Support/FileIdFilter.h"
#include "Support/TempDir.h"

namespace {

// WriteOnly creates the file or empties an existing one; a failed assertion returns from this
// helper only, not from the test.
void Touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Checks that every byte was written, so a later Read that differs points at the code under test.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as "(none)", so a removed file never matches an expected
// content.
std::string Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "(none)";
}

struct DownloadManagerTest : testing::Test {
    // The environment is set before the manager is built and before the location is read, so
    // neither sees the user's real home.
    void SetUp() override {
        qputenv("HOME", QByteArray::fromStdString(home.m_Path.string()));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home.m_Path / "config").string()));
        manager = std::make_unique<_QX::DownloadManager>(nullptr);
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    }
    QString In(const QString& name) const { return QDir(folder).filePath(name); }

    SUPPORT::TEMP_DIR home;
    std::unique_ptr<_QX::DownloadManager> manager;
    QString folder;
};

// "report.pdf" and "report (2).pdf" exist, so 1 is the smallest free counter; once "report
// (1).pdf" exists too, the answer skips 2 and gives 3.
TEST_F(DownloadManagerTest, ExistingNamesGetTheSmallestFreeCounter) {
    Touch(In("report.pdf"));
    Touch(In("report (2).pdf"));
    EXPECT_EQ(manager->uniqueFilePath(In("report.pdf")), In("report (1).pdf"));
    Touch(In("report (1).pdf"));
    EXPECT_EQ(manager->uniqueFilePath(In("report.pdf")), In("report (3).pdf"));
}

// The "%" rows check that a percent sign followed by a digit comes out as written and is not
// filled in as a placeholder.
TEST_F(DownloadManagerTest, CounterGoesBeforeTheLastSuffixOnly) {
    const std::pair<QString, QString> cases[] = {
        {"archive.tar.gz", "archive.tar (1).gz"},
        {"README", "README (1)"},
        {"50%2off.pdf", "50%2off (1).pdf"},
        {"%3%1.%2", "%3%1 (1).%2"},
    };
    for (const auto& [name, unique] : cases) {
        // Each name is made on disk first, so the plain name is taken and the counter 1 is
        // expected.
        Touch(In(name));
        EXPECT_EQ(manager->uniqueFilePath(In(name)), In(unique)) << name.toStdString();
    }
}

// No file is made: the second and third spellings normalize to the name the first call gave out,
// so the manager's memory of given names pushes them to (1) and (2).
TEST_F(DownloadManagerTest, SpellingsOfOneFileGetTheirOwnFiles) {
    const QStringList paths = {manager->uniqueFilePath(In("same.txt")),
                               manager->uniqueFilePath(In("./same.txt")),
                               manager->uniqueFilePath(In("sub/../same.txt"))};
    EXPECT_EQ(paths, QStringList({In("same.txt"), In("same (1).txt"), In("same (2).txt")}));
}

TEST_F(DownloadManagerTest, NameMeetingAnotherDownloadsPartialFileIsTaken) {
    // "a.download" is written to "a.download.download"; "a" would be written to "a.download".
    EXPECT_EQ(manager->uniqueFilePath(In("a.download")), In("a.download"));
    // "a" would write "a.download", which the first download's name holds, so it gets a counter.
    EXPECT_EQ(manager->uniqueFilePath(In("a")), In("a (1)"));
    EXPECT_EQ(manager->uniqueFilePath(In("b")), In("b"));
    // The counter goes before ".download", the suffix, so this partial file "b
    // (1).download.download" meets nothing.
    EXPECT_EQ(manager->uniqueFilePath(In("b.download")), In("b (1).download"));
}

// Two instances on one folder (two managers here) choose one name before either engine has
// written to it.
TEST_F(DownloadManagerTest, InstancesChoosingOneNameAtOnceGetFilesOfTheirOwn) {
    _QX::DownloadManager other(nullptr);
    EXPECT_EQ(manager->uniqueFilePath(In("same.txt")), In("same.txt"));
    EXPECT_EQ(other.uniqueFilePath(In("same.txt")), In("same (1).txt"));
    // The first name is held by a file on disk, which is how a second manager on the same folder
    // sees it.
    EXPECT_TRUE(QFile::exists(In("same (1).txt"))) << "held on disk before the engine writes";
}

// Where the system opens no long paths, "<name> (n).<suffix>.download" must fit the limit whole:
// the base is cut, by whole characters, the counter and the suffix stay.
TEST_F(DownloadManagerTest, NamesAreCutSoThatThePartialFileFitsThePathLimit) {
    const QString deep = In(QString(60, QLatin1Char('d')));
    ASSERT_TRUE(QDir().mkpath(deep));
    QString name;
    // Forty-nine characters of four UTF-8 bytes each (two UTF-16 units each): 196 bytes plus
    // ".pdf" is 200 bytes, so the cleaned name keeps them all, 102 units.
    for (int i = 0; i < 49; ++i)
        name += QString::fromUtf8("\xF0\x9F\x93\x84");
    name = _QX::CleanDownloadName(name + ".pdf");
    for (const int spare : {61, 62}) {
        // The limit leaves 61 or 62 units after the folder and "/". With ".pdf" and ".download"
        // that leaves 48 or 49 units for the base, and 49 would split a surrogate pair, so both
        // give 24 characters; with " (1).pdf" it is 44 or 45, both 22 characters.
        const int limit = static_cast<int>(deep.size()) + 1 + spare;
        _QX::DownloadManager limited(nullptr, limit);
        for (const QString& end : {QString(".pdf"), QString(" (1).pdf")}) {
            // The first call gets the plain ".pdf" name; the second finds it held on disk and gets
            // " (1).pdf".
            const QString path = limited.uniqueFilePath(deep + "/" + name);
            EXPECT_LE(_QX::DownloadNames::PartialFile(path).size(), limit) << path.toStdString();
            EXPECT_TRUE(path.endsWith(end)) << path.toStdString();
            EXPECT_TRUE(QStringView(path).isValidUtf16()) << "a character was split";
            EXPECT_TRUE(path.startsWith(deep + "/" + name.left(8))) << path.toStdString();
        }
        // Emptying the folder lets the next limit start with no name held on disk.
        ASSERT_TRUE(QDir(deep).removeRecursively() && QDir().mkpath(deep));
    }
    _QX::DownloadManager unlimited(nullptr, 0);
    // A limit of 0 leaves the name whole.
    EXPECT_EQ(unlimited.uniqueFilePath(deep + "/" + name), deep + "/" + name);
}

// The engine renames its partial file over the placeholder once the download ends. Where the
// system gives every file the index 0, that download and the placeholder look alike; a
// placeholder written in place is no longer empty. Both are downloads, and stay.
TEST_F(DownloadManagerTest, ReleaseRemovesOnlyTheEmptyPlaceholderItKnows) {
    _QX::DownloadNames names;
    {
        // While noIds lives every file reports index 0, so the renamed download and the
        // placeholder have one identity; only its content tells Release not to remove it.
        const SUPPORT::FILTERED_FILE_IDS noIds(SUPPORT::NoFileIndex);
        ASSERT_EQ(names.ReserveOnDisk(In("a.pdf")), _OS::NEW_FILE::CREATED);
        Write(In("a.pdf.download"), "done");
        std::filesystem::rename(In("a.pdf.download").toStdU16String(),
                                In("a.pdf").toStdU16String());
        names.Release(In("a.pdf"));
    }
    EXPECT_EQ(Read(In("a.pdf")), "done");

    ASSERT_EQ(names.ReserveOnDisk(In("b.pdf")), _OS::NEW_FILE::CREATED);
    Write(In("b.pdf"), "done");
    names.Release(In("b.pdf"));
    EXPECT_EQ(Read(In("b.pdf")), "done");

    // An untouched placeholder is still empty, so Release removes it.
    ASSERT_EQ(names.ReserveOnDisk(In("c.pdf")), _OS::NEW_FILE::CREATED);
    names.Release(In("c.pdf"));
    EXPECT_FALSE(QFile::exists(In("c.pdf")));
}

TEST_F(DownloadManagerTest, WindowsRuleTakesNamesAsWindowsResolvesThem) {
    struct ROW {
        QString held;
        bool onDisk;  // a file, else a name given out
        QString candidate;
        bool takenOnWindows;
        bool takenOnPosix;
    };
    // Example: "b." is held, and its partial file is "b..download" as written; "b.download" meets
    // neither "b." (Windows reads it as "b") nor that partial file, while "b..download" meets the
    // partial file under both rules.
    const ROW rows[] = {
        {"README (1).", false, "README (1)", true, false},
        {"README (1)", false, "readme (1). ", true, false},
        {"a", false, "A.Download", true, false},
        {"a.download", false, "A", true, false},
        {"b.", false, "b.download", false, false},
        {"b.", false, "b..download", true, true},
        {"disk (1)", true, "disk (1).", true, false},
    };
    for (const ROW& row : rows) {
        // A file on disk is made once and seen under both rules; a given name lives only in the
        // DownloadNames built for one rule.
        if (row.onDisk)
            Touch(In(row.held));
        for (const auto rule : {_OS::PATH_RULE::WINDOWS, _OS::PATH_RULE::POSIX}) {
            _QX::DownloadNames names(rule);
            if (!row.onDisk)
                names.Reserve(In(row.held));
            const bool expected =
                rule == _OS::PATH_RULE::WINDOWS ? row.takenOnWindows : row.takenOnPosix;
            EXPECT_EQ(names.IsTaken(In(row.candidate)), expected)
                << row.held.toStdString() << " / " << row.candidate.toStdString() << " rule "
                << (rule == _OS::PATH_RULE::WINDOWS ? "Windows" : "POSIX");
        }
    }
}

// Path steps of both separators and drive prefixes are dropped, characters Windows forbids and
// control and directional formatting characters become "_", Windows device names (with superscript
// digits 1 to 3, not 4) get a leading "_", trailing dots and spaces go, and a name left empty or
// made of dots becomes "download".
TEST(CleanDownloadNameTest, ServerNamesBecomeOneNameInsideTheFolder) {
    const std::pair<QString, QString> cases[] = {
        {"../../escape.txt", "escape.txt"},
        {"/etc/passwd", "passwd"},
        {"../.config/autostart/evil.desktop", "evil.desktop"},
        {"..\\..\\win.txt", "win.txt"},
        {"C:\\x.txt", "x.txt"},
        {"C:x.txt", "x.txt"},
        {"a<b>c:d\"e|f?g*h\x01\x7f.txt", "a_b_c_d_e_f_g_h__.txt"},
        {QString::fromUtf8("r\u00e9sum\u00e9\u0085.pdf"),
         QString::fromUtf8("r\u00e9sum\u00e9_.pdf")},
        {"CON.txt", "_CON.txt"},
        {"lpt9", "_lpt9"},
        {"Com1.tar.gz", "_Com1.tar.gz"},
        {"nul .txt", "_nul .txt"},
        {"COM10.txt", "COM10.txt"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"COM0.txt", "_COM0.txt"},
        {"LPT0", "_LPT0"},
        {QString::fromUtf8("COM\u00b9.txt"), QString::fromUtf8("_COM\u00b9.txt")},
        {QString::fromUtf8("lpt\u00b2"), QString::fromUtf8("_lpt\u00b2")},
        {QString::fromUtf8("LPT\u00b3.pdf"), QString::fromUtf8("_LPT\u00b3.pdf")},
        {QString::fromUtf8("com\u2074.txt"), QString::fromUtf8("com\u2074.txt")},
        {"CONIN$", "_CONIN$"},
        {"conout$.log", "_conout$.log"},
        {"CONIN$1", "CONIN$1"},
        {"report.pdf. . ", "report.pdf"},
        {"aux.", "_aux"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"dir/", "download"},
        {".hidden", ".hidden"},
        {QString::fromUtf8("invoice\u202efdp.exe"), "invoice_fdp.exe"},
        {QString::fromUtf8("a\u061cb\u200ec\u200fd\u202ae\u202bf\u202cg\u202dh\u2066i\u2067j"
                           "\u2068k\u2069.txt"),
         "a_b_c_d_e_f_g_h_i_j_k_.txt"},
        {QString::fromUtf8("a\u200db\u202fc\u206ad.txt"),
         QString::fromUtf8("a\u200db\u202fc\u206ad.txt")},
    };
    for (const auto& [suggested, cleaned] : cases)
        EXPECT_EQ(_QX::CleanDownloadName(suggested), cleaned) << suggested.toStdString();
}

TEST(CleanDownloadNameTest, LongNamesAreCutOnCharactersKeepingTheExtension) {
    // 300 bytes: a counter suffix and the engine's ".download" must still fit in 255.
    const QString longName = QString(296, QLatin1Char('x')) + ".pdf";
    // 300 bytes are cut to 200: 196 "x" and the kept ".pdf".
    const QString cleaned = _QX::CleanDownloadName(longName);
    EXPECT_EQ(cleaned, QString(196, QLatin1Char('x')) + ".pdf");
    // Two-byte characters are never split.
    const QString wide = _QX::CleanDownloadName(QString(150, QChar(0x00e9)) + ".txt");
    // Each "é" is two UTF-8 bytes: 98 of them and ".txt" make 200 bytes.
    EXPECT_EQ(wide, QString(98, QChar(0x00e9)) + ".txt");
    // Four-byte characters (surrogate pairs) are never split either.
    QString emoji;
    for (int i = 0; i < 80; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x93\x84");
    const QString cut = _QX::CleanDownloadName(emoji);
    // Eighty four-byte characters (320 bytes) are cut to 50 of them, 200 bytes, and the last unit
    // is never a lone high surrogate.
    EXPECT_EQ(cut.toUtf8().size(), 200);
    EXPECT_FALSE(cut.back().isHighSurrogate());
    // An overlong "extension" is cut as part of the name.
    const QString noExtension = _QX::CleanDownloadName("a." + QString(299, QLatin1Char('y')));
    // A suffix of 299 "y" is too long to keep, so it is cut like the rest of the name, leaving
    // "a.y" at the front.
    EXPECT_EQ(noExtension.toUtf8().size(), 200);
    EXPECT_TRUE(noExtension.startsWith("a.y"));
}

}  // namespace
