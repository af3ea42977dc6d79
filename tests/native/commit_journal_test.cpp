// The commit's journal and the next run's recovery from it. A cut is the stand-ins' fileFault
// turned into a stop: from the nth call that changes the file system on, every such call fails,
// so the run's own undo changes nothing more, and the installation is left as a kill at that
// call would leave it. Each check reads every installation name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CFolder.h"
#include "CopyTransaction.h"
#include "StandIns.h"
#include "TempDir.h"
#include "TreeWalk.h"
#include "UpdateFlow.h"
#include "update_tree_data.h"

namespace {
using Files = std::map<std::string, std::string>;

const Tree kStaged = {"stage/a=new a", "stage/sub/b=new b", "stage/sub/fresh/c=new c", "stage/z=new z"};
const Tree kOld = {"inst/a=old a", "inst/keep=k", "inst/sub/b=old b", "inst/z=old z"};
const Files kOldFiles = {{"a", "old a"}, {"keep", "k"}, {"sub/b", "old b"}, {"z", "old z"}};
const Files kNewFiles = {{"a", "new a"}, {"keep", "k"}, {"sub/b", "new b"}, {"sub/fresh/c", "new c"}, {"z", "new z"}};

void Build(const std::string& root, const Tree& entries) {
    for (const std::string& e : entries) BuildTree(root, {e});
}

bool IsOwnPath(const std::string& rel) {
    size_t n = rel.find_last_of('/');
    return IsOwnName(rel.substr(n == std::string::npos ? 0 : n + 1).c_str());
}

// The installation's files by their relative paths; with bOwn, only ours, else only the others.
Files InstFiles(const std::string& d, bool bOwn = false) {
    Files out;
    for (const std::string& e : Snapshot(d + "/inst")) {
        size_t n = e.find('=');
        if (n == std::string::npos) continue;
        std::string rel = e.substr(0, n);
        if (IsOwnPath(rel) == bOwn) out[rel] = e.substr(n + 1);
    }
    return out;
}

bool MayMissAName(const std::string& rel);

// Every name that the installation had is there, old or new and whole; an added one is new or
// absent. Only a file that moves in two steps may be missing, between them, and one at most.
void ExpectEveryNameOldOrNew(const std::string& d) {
    Files now = InstFiles(d);
    int nMissing = 0;
    for (const auto& [rel, old] : kOldFiles) {
        auto it = now.find(rel);
        if (it == now.end()) {
            EXPECT_TRUE(MayMissAName(rel)) << rel << " is missing";
            nMissing++;
            continue;
        }
        EXPECT_TRUE(it->second == old || it->second == kNewFiles.at(rel)) << rel << ": " << it->second;
    }
    EXPECT_LE(nMissing, 1);
    for (const auto& [rel, content] : now) {
        auto it = kNewFiles.find(rel);
        ASSERT_NE(it, kNewFiles.end()) << rel << " is no file of either version";
        EXPECT_TRUE(content == it->second || (kOldFiles.count(rel) && content == kOldFiles.at(rel))) << rel;
    }
}

// The installation is wholly the old version or wholly the new one, files of ours aside.
bool IsOneVersion(const std::string& d) {
    Files now = InstFiles(d);
    return now == kOldFiles || now == kNewFiles;
}

// A stop at the nth call that changes the file system; 0: none, and calls are only counted.
struct Cut {
    int nAt = 0;
    int nCalls = 0;
    bool Stopped() const { return nAt && nCalls >= nAt; }
};

std::function<int(const std::string&, const std::string&)> CutAt(std::shared_ptr<Cut> p) {
    return [p](const std::string& call, const std::string&) {
        if (call == "check") return 0;  // an open, which changes nothing
        if (p->Stopped()) return EIO;
        return ++p->nCalls == p->nAt ? EIO : 0;
    };
}

// The installation's volume and files, as each cut test runs them all.
struct Variant {
    const char* name;
    BOOL bNoHardLinks;  // every old file moves aside and the new one in, in two steps
    bool bReadOnlyZ;    // z is read-only: it moves in two steps, its attribute its copy's too
};
const Variant kVariants[] = {{"hard links", FALSE, false}, {"no hard links", TRUE, false}, {"a read-only target", FALSE, true}};
Variant g_variant = kVariants[0];

bool MayMissAName(const std::string& rel) { return g_variant.bNoHardLinks || (g_variant.bReadOnlyZ && rel == "z"); }

void Prepare(const TempDir& dir) {
    Build(dir.Path(), kStaged);
    Build(dir.Path(), kOld);
    if (g_variant.bReadOnlyZ) chmod((dir / "inst/z").c_str(), 0444);
    ResetStandIns();
    TheStandIns().bNoHardLinks = g_variant.bNoHardLinks;
}

BOOL Copy(const std::string& d) { return CopyTree((d + "/stage").c_str(), (d + "/inst").c_str()); }
BOOL Resume(const std::string& d) { return ResumeCutOffCommit((d + "/inst").c_str()); }

// How many changing calls a whole update makes.
int CallsOfAWholeUpdate() {
    TempDir dir;
    Prepare(dir);
    auto p = std::make_shared<Cut>();
    TheStandIns().fileFault = CutAt(p);
    EXPECT_TRUE(Copy(dir.Path()));
    ResetStandIns();
    return p->nCalls;
}

// A run cut at its nth changing call, in dir.
void CutRun(const TempDir& dir, int n) {
    Prepare(dir);
    auto p = std::make_shared<Cut>();
    p->nAt = n;
    TheStandIns().fileFault = CutAt(p);
    Copy(dir.Path());
    ResetStandIns();
}

// The first cut that leaves the journal whole, with no new file in yet.
int FirstCutWithAJournal(int nCalls) {
    for (int n = 1; n <= nCalls; n++) {
        TempDir dir;
        CutRun(dir, n);
        if (access((dir / "inst/+orvexjournal").c_str(), F_OK) == 0) return n;
    }
    return 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool Logged(const std::string& start) {
    for (const std::string& line : TheStandIns().log)
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

TEST(CommitJournal, EveryCutLeavesEveryNameOldOrNewAndTheNextRunEndsWithTheNewVersion) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        g_variant = v;
        int nCalls = CallsOfAWholeUpdate();
        ASSERT_GT(nCalls, 10);
        for (int n = 1; n <= nCalls; n++) {
            SCOPED_TRACE("cut at changing call " + std::to_string(n));
            TempDir dir;
            CutRun(dir, n);
            ExpectEveryNameOldOrNew(dir.Path());
            // The next run reads the journal first, then updates.
            EXPECT_TRUE(Resume(dir.Path()));
            ExpectEveryNameOldOrNew(dir.Path());
            EXPECT_TRUE(IsOneVersion(dir.Path()));
            EXPECT_TRUE(Copy(dir.Path()));
            EXPECT_EQ(InstFiles(dir.Path()), kNewFiles);
            EXPECT_EQ(InstFiles(dir.Path(), true), Files{}) << "files of ours are left";
            ResetStandIns();
        }
    }
    g_variant = kVariants[0];
}

// With the staging folder gone, the journal alone finishes the commit or undoes it: each
// file's version is then the same, and once the journal is gone nothing of ours that it named
// is left beside a file.
TEST(CommitJournal, EveryCutIsFinishedOrUndoneFromTheInstallationAloneWithTheStagingFolderGone) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        g_variant = v;
        int nCalls = CallsOfAWholeUpdate();
        bool bFinished = false, bUndone = false;
        for (int n = 1; n <= nCalls; n++) {
            SCOPED_TRACE("cut at changing call " + std::to_string(n));
            TempDir dir;
            CutRun(dir, n);
            bool bJournal = access((dir / "inst/+orvexjournal").c_str(), F_OK) == 0;
            ASSERT_TRUE(RemoveTree((dir / "stage").c_str()));
            ResetStandIns();
            EXPECT_TRUE(Resume(dir.Path()));
            EXPECT_TRUE(IsOneVersion(dir.Path())) << ::testing::PrintToString(Snapshot(dir / "inst"));
            EXPECT_NE(access((dir / "inst/+orvexjournal").c_str(), F_OK), 0);
            if (bJournal && InstFiles(dir.Path()) == kNewFiles) bFinished = true;
            if (bJournal && InstFiles(dir.Path()) == kOldFiles) bUndone = true;
            if (bJournal && InstFiles(dir.Path()) == kNewFiles) {
                EXPECT_EQ(InstFiles(dir.Path(), true), Files{}) << "the old files' copies stay";
            }
            ResetStandIns();
        }
        EXPECT_TRUE(bFinished) << "no cut left a journal whose new files were all there";
        EXPECT_FALSE(bUndone) << "a journal is written once every new file is: every cut after it finishes";
    }
    g_variant = kVariants[0];
}

// A cut, then a next run that fails (a target in use) and is answered No: every name is still
// there, old or new, and a later run ends with the new version.
TEST(CommitJournal, ANextRunThatFailsAfterACutLeavesEveryNameOldOrNew) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        g_variant = v;
        int nCalls = CallsOfAWholeUpdate();
        for (int n = 1; n <= nCalls; n++) {
            SCOPED_TRACE("cut at changing call " + std::to_string(n));
            TempDir dir;
            CutRun(dir, n);
            TheStandIns().fileFault = [](const std::string& call, const std::string& path) {
                return call == "check" && path.find("/inst/sub/b") != std::string::npos ? ETXTBSY : 0;
            };
            EXPECT_TRUE(Resume(dir.Path()));
            EXPECT_FALSE(Copy(dir.Path()));
            ExpectEveryNameOldOrNew(dir.Path());
            ResetStandIns();
            EXPECT_TRUE(Resume(dir.Path()));
            EXPECT_TRUE(Copy(dir.Path()));
            EXPECT_EQ(InstFiles(dir.Path()), kNewFiles);
            ResetStandIns();
        }
    }
    g_variant = kVariants[0];
}

// A rename refused among the renames starts the undo, and a cut comes at each of its calls:
// the next run, with the staging folder gone, goes on with the undo from the journal, and
// leaves the old version.
TEST(CommitJournal, EveryCutDuringAnUndoIsUndoneByTheNextRun) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        g_variant = v;
        for (int nRefused : {1, 3}) {
            for (int n = 1;; n++) {
                SCOPED_TRACE("rename " + std::to_string(nRefused) + " refused, cut at changing call " + std::to_string(n) + " after it");
                TempDir dir;
                Prepare(dir);
                auto pCut = std::make_shared<Cut>();
                auto pReplaces = std::make_shared<int>(0);
                auto cut = CutAt(pCut);
                TheStandIns().fileFault = [=](const std::string& call, const std::string& path) {
                    if (pCut->nAt) return cut(call, path);
                    bool bNewIn = call == "rename-replace" || (call == "rename" && path.find("/+orvex") != std::string::npos);
                if (bNewIn && ++*pReplaces == nRefused) {
                        pCut->nAt = n;  // the undo's calls are counted from here
                        return EIO;
                    }
                    return 0;
                };
                EXPECT_FALSE(Copy(dir.Path()));
                bool bCut = pCut->Stopped();
                ExpectEveryNameOldOrNew(dir.Path());
                ResetStandIns();
                ASSERT_TRUE(RemoveTree((dir / "stage").c_str()));
                // Cut before the journal was marked as an undo, the commit is finished instead.
                bool bMarked = access((dir / "inst/+orvexundo").c_str(), F_OK) == 0;
                bool bForward = access((dir / "inst/+orvexjournal").c_str(), F_OK) == 0;
                EXPECT_TRUE(Resume(dir.Path()));
                if (bMarked || !bForward) {
                    EXPECT_EQ(InstFiles(dir.Path()), kOldFiles);
                } else {
                    EXPECT_EQ(InstFiles(dir.Path()), kNewFiles);
                }
                EXPECT_EQ(InstFiles(dir.Path(), true), Files{});
                ResetStandIns();
                if (!bCut) break;  // the undo ran whole
            }
        }
    }
    g_variant = kVariants[0];
}

// A journal whose new files are not all there (one removed by someone since): the next run
// puts every old file back, and marks the journal as an undo first.
TEST(CommitJournal, AJournalWithANewFileMissingPutsEveryOldFileBack) {
    int nCut = FirstCutWithAJournal(CallsOfAWholeUpdate());
    ASSERT_GT(nCut, 0);
    TempDir dir;
    CutRun(dir, nCut);
    for (const auto& [rel, content] : InstFiles(dir.Path(), true)) {
        if (content == "new b") {
            ASSERT_EQ(unlink((dir / ("inst/" + rel)).c_str()), 0);
        }
    }
    ASSERT_TRUE(RemoveTree((dir / "stage").c_str()));
    ResetStandIns();
    EXPECT_TRUE(Resume(dir.Path()));
    EXPECT_EQ(InstFiles(dir.Path()), kOldFiles);
    EXPECT_EQ(InstFiles(dir.Path(), true), Files{});
    EXPECT_TRUE(Logged("journal: a new file is missing; putting back the old files of a cut-off update: "));
    ResetStandIns();
}

struct Spoil {
    const char* name;
    std::function<std::string(const std::string&)> spoil;
};

// A journal that cannot be read whole, cut short as a kill in its write would leave it, or
// changed, or not ours at all: logged, and nothing changes; that run removes no leftover of
// ours, and its own journal replaces the spoiled one.
TEST(CommitJournal, AJournalCutShortOrNotOursIsLoggedAndChangesNothing) {
    int nCut = FirstCutWithAJournal(CallsOfAWholeUpdate());
    ASSERT_GT(nCut, 0);
    const std::vector<Spoil> kSpoils = {
        {"empty", [](const std::string&) { return std::string(); }},
        {"its head alone", [](const std::string& s) { return s.substr(0, s.find('\n') + 1); }},
        {"cut in its first change", [](const std::string& s) { return s.substr(0, s.find('\n') + 4); }},
        {"cut before its end line", [](const std::string& s) { return s.substr(0, s.rfind("end ")); }},
        {"its last byte lost", [](const std::string& s) { return s.substr(0, s.size() - 1); }},
        {"a name changed", [](const std::string& s) {
             std::string t = s;
             t[t.find(" a\n") + 1] = 'k';
             return t;
         }},
        {"a change added", [](const std::string& s) { return s.substr(0, s.rfind("end ")) + "R 1 2 3 keep\n" + s.substr(s.rfind("end ")); }},
        {"another program's file", [](const std::string&) { return std::string("[settings]\nx=1\n"); }},
    };
    for (const Spoil& c : kSpoils) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CutRun(dir, nCut);
        std::string strJournal = dir / "inst/+orvexjournal";
        WriteFile(strJournal, c.spoil(ReadFile(strJournal)));
        ASSERT_TRUE(RemoveTree((dir / "stage").c_str()));
        const Tree kBefore = Snapshot(dir.Path());
        ResetStandIns();
        EXPECT_TRUE(Resume(dir.Path()));
        EXPECT_EQ(Snapshot(dir.Path()), kBefore);
        EXPECT_TRUE(Logged("journal: not whole, or not one of ours; nothing changed: ")) << ::testing::PrintToString(TheStandIns().log);
        ResetStandIns();
    }
}

// A cut in the journal's own write, as a kill would leave it: the next run logs it and changes
// nothing; the update then goes ahead, and the run after it removes what the cut left.
TEST(CommitJournal, AJournalWriteCutShortLeavesTheOldVersionAndTheUpdateGoesAhead) {
    for (int nKeep : {0, 5, 30}) {
        SCOPED_TRACE(std::to_string(nKeep) + " bytes kept");
        TempDir dir;
        Build(dir.Path(), kStaged);
        Build(dir.Path(), kOld);
        ResetStandIns();
        auto p = std::make_shared<Cut>();
        TheStandIns().journalCut = [p, nKeep](const std::string&) {
            p->nAt = p->nCalls + 1;  // the process ends with the write
            return nKeep;
        };
        TheStandIns().fileFault = CutAt(p);
        EXPECT_FALSE(Copy(dir.Path()));
        EXPECT_EQ(InstFiles(dir.Path()), kOldFiles);
        EXPECT_EQ(ReadFile(dir / "inst/+orvexjournal").size(), (size_t)nKeep);
        ResetStandIns();
        EXPECT_TRUE(Resume(dir.Path()));
        EXPECT_EQ(InstFiles(dir.Path()), kOldFiles);
        EXPECT_TRUE(Logged("journal: not whole, or not one of ours; nothing changed: "));
        EXPECT_TRUE(Copy(dir.Path()));
        EXPECT_EQ(InstFiles(dir.Path()), kNewFiles);
        ResetStandIns();
        EXPECT_TRUE(Resume(dir.Path()));
        EXPECT_TRUE(Copy(dir.Path()));
        EXPECT_EQ(InstFiles(dir.Path(), true), Files{});
        ResetStandIns();
    }
}

// Once a new file is in, its old file's copy of ours removed by someone: the next run logs it,
// keeps the new file, finishes the rest, and removes none of the copies that the journal names.
TEST(CommitJournal, ACopyOfAnOldFileThatHasGoneKeepsTheNewFileAndRemovesNothingNamed) {
    int nCalls = CallsOfAWholeUpdate();
    for (int n = 1; n <= nCalls; n++) {
        TempDir dir;
        CutRun(dir, n);
        if (access((dir / "inst/+orvexjournal").c_str(), F_OK) != 0) continue;
        Files now = InstFiles(dir.Path());
        if (now.at("a") != "new a" || now.at("z") != "old z") continue;  // a is in, z is not yet
        SCOPED_TRACE("cut at changing call " + std::to_string(n));
        // The copies of ours of a's old file go.
        for (const auto& [rel, content] : InstFiles(dir.Path(), true)) {
            if (content == "old a") {
                ASSERT_EQ(unlink((dir / ("inst/" + rel)).c_str()), 0);
            }
        }
        Files ownBefore = InstFiles(dir.Path(), true);
        ResetStandIns();
        EXPECT_TRUE(Resume(dir.Path()));
        EXPECT_EQ(InstFiles(dir.Path()), kNewFiles);
        EXPECT_TRUE(Logged("no copy of the old file is left; the new one is kept: ")) << ::testing::PrintToString(TheStandIns().log);
        for (const auto& [rel, content] : ownBefore) {
            if (content.rfind("old ", 0) == 0) {
                EXPECT_TRUE(InstFiles(dir.Path(), true).count(rel)) << rel << " was removed";
            }
        }
        ResetStandIns();
        return;
    }
    FAIL() << "no cut left a in and z not";
}

// The journal is read before anything else, also when the staging folder is not there: the
// attempt that then fails for want of it has finished the cut-off commit first.
TEST(CommitJournal, AJournalThatCannotBeActedOnFailsTheResumeAndKeepsItsFiles) {
    int nCalls = CallsOfAWholeUpdate();
    for (int n = 1; n <= nCalls; n++) {
        TempDir dir;
        CutRun(dir, n);
        if (access((dir / "inst/+orvexjournal").c_str(), F_OK) != 0 || InstFiles(dir.Path()).at("z") != "old z") continue;
        SCOPED_TRACE("cut at changing call " + std::to_string(n));
        const Tree kBefore = Snapshot(dir / "inst");
        ResetStandIns();
        // z's new file cannot replace it, in one step or in two.
        TheStandIns().fileFault = [](const std::string& call, const std::string& path) {
            return (call == "rename-replace" || call == "rename") && path.find("/inst/") != std::string::npos ? EIO : 0;
        };
        EXPECT_FALSE(Resume(dir.Path()));
        ExpectEveryNameOldOrNew(dir.Path());
        EXPECT_EQ(access((dir / "inst/+orvexjournal").c_str(), F_OK), 0) << "the journal went while its commit was not whole";
        ResetStandIns();
        EXPECT_TRUE(Resume(dir.Path()));
        EXPECT_EQ(InstFiles(dir.Path()), kNewFiles);
        ResetStandIns();
        return;
    }
    FAIL() << "no cut left z old with the journal written";
}

// The replacing rename's forms: the POSIX one where the system has it, the classic one where
// it answers as Wine 8 does, and two steps where the volume makes no hard links; each leaves
// exactly the new version.
TEST(CommitJournal, EachWayOfReplacingLeavesTheNewVersion) {
    struct Way {
        const char* name;
        BOOL bNoPosixRename;
        BOOL bNoHardLinks;
        int nReplaceRefused;  // EACCES on the nth rename over a target: a held or read-only one
    };
    const Way kWays[] = {
        {"the POSIX rename", FALSE, FALSE, 0},
        {"the classic rename, as under Wine", TRUE, FALSE, 0},
        {"no hard links: two steps", FALSE, TRUE, 0},
        {"a target that cannot be replaced in one step moves in two", TRUE, FALSE, 2},
    };
    for (const Way& w : kWays) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        Build(dir.Path(), kStaged);
        Build(dir.Path(), kOld);
        ResetStandIns();
        TheStandIns().bNoPosixRename = w.bNoPosixRename;
        TheStandIns().bNoHardLinks = w.bNoHardLinks;
        auto pCount = std::make_shared<int>(0);
        int nRefused = w.nReplaceRefused;
        TheStandIns().fileFault = [pCount, nRefused](const std::string& call, const std::string&) {
            return call == "rename-replace" && ++*pCount == nRefused ? EACCES : 0;
        };
        EXPECT_TRUE(Copy(dir.Path()));
        EXPECT_EQ(InstFiles(dir.Path()), kNewFiles);
        EXPECT_EQ(InstFiles(dir.Path(), true), Files{});
        EXPECT_EQ(TheStandIns().log, std::vector<std::string>{});
        ResetStandIns();
    }
}

// Under the classic rename the check handle is closed just before it: a target that another
// program put in its place since the check is not replaced, and the attempt is undone.
TEST(CommitJournal, ATargetSwappedSinceItsCheckIsNotReplaced) {
    TempDir dir;
    Build(dir.Path(), kStaged);
    Build(dir.Path(), kOld);
    Build(dir.Path(), {"other=swapped in"});
    ResetStandIns();
    TheStandIns().bNoPosixRename = TRUE;
    std::string d = dir.Path();
    TheStandIns().fileFault = [d](const std::string& call, const std::string&) {
        if (call == "journal-write") rename((d + "/other").c_str(), (d + "/inst/a").c_str());
        return 0;
    };
    EXPECT_FALSE(Copy(d));
    Files expected = kOldFiles;
    expected["a"] = "swapped in";
    EXPECT_EQ(InstFiles(d), expected);
    // The old file's only name left is its copy of ours, which may be its last copy: it stays.
    Files own = InstFiles(d, true);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own.begin()->second, "old a");
    ResetStandIns();
}

// Under the classic rename a folder's targets are re-checked by one listing of the folder,
// taken once their check handles have closed: a target swapped by then is still not replaced,
// and a listing that shows another id than the file's own (as some file systems list them)
// leaves the check to the target's path.
TEST(CommitJournal, AFolderListingRechecksItsTargetsBeforeTheClassicRename) {
    struct Case {
        const char* name;
        bool bSwapAtListing;
        bool bOtherListedId;
        bool bCopied;
    };
    const Case kCases[] = {
        {"nothing changed", false, false, true},
        {"a target swapped as its folder is listed", true, false, false},
        {"the listing gives another id", false, true, true},
    };
    const Tree kFlatStaged = {"stage/a=new a", "stage/b=new b", "stage/c=new c", "stage/z=new z"};
    const Tree kFlatOld = {"inst/a=old a", "inst/b=old b", "inst/c=old c", "inst/keep=k", "inst/z=old z"};
    const Files kFlatOldFiles = {{"a", "old a"}, {"b", "old b"}, {"c", "old c"}, {"keep", "k"}, {"z", "old z"}};
    const Files kFlatNewFiles = {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}, {"keep", "k"}, {"z", "new z"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Build(dir.Path(), kFlatStaged);
        Build(dir.Path(), kFlatOld);
        Build(dir.Path(), {"other=swapped in"});
        ResetStandIns();
        TheStandIns().bNoPosixRename = TRUE;
        std::string d = dir.Path();
        if (c.bOtherListedId)
            for (const char* n : {"a", "b", "c", "z"}) TheStandIns().listedIds[d + "/inst/" + n] = 12345;
        auto pSwapped = std::make_shared<std::string>();
        auto pArmed = std::make_shared<bool>(false);
        TheStandIns().fileFault = [pArmed](const std::string& call, const std::string&) {
            if (call == "journal-write") *pArmed = true;
            return 0;
        };
        if (c.bSwapAtListing) {
            // The first target still old when the installation folder is opened to be listed.
            TheStandIns().beforeEntryUse = [d, pArmed, pSwapped](const std::string& path) {
                if (!*pArmed || !pSwapped->empty() || path != d + "/inst") return;
                for (const char* n : {"a", "b", "c", "z"}) {
                    if (InstFiles(d)[n] != std::string("old ") + n) continue;
                    *pSwapped = n;
                    rename((d + "/other").c_str(), (d + "/inst/" + n).c_str());
                    return;
                }
            };
        }
        EXPECT_EQ(Copy(d), c.bCopied);
        if (c.bCopied) {
            EXPECT_EQ(InstFiles(d), kFlatNewFiles);
            EXPECT_EQ(InstFiles(d, true), Files{});
        } else {
            ASSERT_FALSE(pSwapped->empty()) << "the folder was never listed";
            Files expected = kFlatOldFiles;
            expected[*pSwapped] = "swapped in";
            EXPECT_EQ(InstFiles(d), expected);
            Files own = InstFiles(d, true);
            ASSERT_EQ(own.size(), 1u);
            EXPECT_EQ(own.begin()->second, "old " + *pSwapped);
        }
        ResetStandIns();
    }
}

BOOL TryForm(void* pContext, ReplaceForm form, DWORD* pdwError) {
    auto& answers = *static_cast<std::vector<std::pair<ReplaceForm, DWORD>>*>(pContext);
    for (auto& a : answers)
        if (a.first == form) {
            *pdwError = a.second;
            return a.second == 0;
        }
    *pdwError = ERROR_INVALID_FUNCTION;
    return FALSE;
}

// The seam that chooses the form: an unsupported answer moves on to the next form for good, any
// other refusal is the answer.
TEST(CommitJournal, ReplaceFormsFallBackOnlyFromAnUnsupportedAnswer) {
    struct Case {
        const char* name;
        std::vector<std::pair<ReplaceForm, DWORD>> answers;
        DWORD dwResult;
        ReplaceForm after;
    };
    const std::vector<Case> kCases = {
        {"the POSIX form works", {{kReplacePosix, 0}}, 0, kReplacePosix},
        {"error 1, as Wine 8 answers", {{kReplacePosix, ERROR_INVALID_FUNCTION}, {kReplaceClassic, 0}}, 0, kReplaceClassic},
        {"87 from an older system", {{kReplacePosix, ERROR_INVALID_PARAMETER}, {kReplaceClassic, 0}}, 0, kReplaceClassic},
        {"access denied is an answer", {{kReplacePosix, ERROR_ACCESS_DENIED}, {kReplaceClassic, 0}}, ERROR_ACCESS_DENIED, kReplacePosix},
        {"neither form", {{kReplacePosix, ERROR_NOT_SUPPORTED}, {kReplaceClassic, ERROR_NOT_SUPPORTED}}, ERROR_NOT_SUPPORTED, kReplaceClassic},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto answers = c.answers;
        ReplaceForm first = kReplacePosix;
        EXPECT_EQ(ReplaceByForms(TryForm, &answers, &first), c.dwResult);
        EXPECT_EQ(first, c.after);
    }
}

// The flow: an update run whose staging folder is gone still reads the journal first and
// finishes the cut-off commit, before it fails for want of the staging folder.
TEST(CommitJournal, TheUpdateFlowReadsTheJournalWhenTheStagingFolderIsGone) {
    int nCut = FirstCutWithAJournal(CallsOfAWholeUpdate());
    ASSERT_GT(nCut, 0);
    TempDir dir;
    CutRun(dir, nCut + 2);
    ASSERT_TRUE(RemoveTree((dir / "stage").c_str()));
    ResetStandIns();
    SetRegString("HKLM\\Software\\Volcor\\ORVEX", "installpath", dir / "inst");
    TheStandIns().answers = {IDOK, IDNO};
    CWnd owner;
    ApplyUpdate(&owner, (dir / "stage").c_str());
    EXPECT_EQ(InstFiles(dir.Path()), kNewFiles);
    EXPECT_EQ(InstFiles(dir.Path(), true), Files{});
    EXPECT_TRUE(Logged("journal: finishing a cut-off update from the installation: ")) << ::testing::PrintToString(TheStandIns().log);
    ResetStandIns();
}

TEST(CommitJournal, TheJournalsNamesAreOursAndNoLeftovers) {
    for (const char* psz : {"+orvexjournal", "+ORVEXJOURNAL", "+orvexundo"}) EXPECT_TRUE(IsOwnName(psz)) << psz;
    // A leftover cleaning of the folder leaves the journal alone.
    TempDir dir;
    BuildTree(dir.Path(), {"inst/+orvexjournal=j", "inst/+orvexundo=u", "inst/+orvex3=x"});
    ResetStandIns();
    CopyTransaction tx((dir / "inst").c_str());
    tx.ClearLeftovers((dir / "inst").c_str());
    EXPECT_EQ(Snapshot(dir / "inst"), Sorted({"+orvexjournal=j", "+orvexundo=u"}));
    ResetStandIns();
}
}  // namespace
