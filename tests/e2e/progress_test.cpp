// The window of a long update, end to end: the driver looks at the launcher's other windows
// every 25 ms while it runs (their texts, the bar, and how long WM_NULL takes), and notes what
// else was up whenever a box showed.
#include <fstream>
#include <set>

#include "Launcher.h"
#include "RunLog.h"

namespace e2e {
namespace {
using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

const char kLine[] = "Updating your ORVEX installation\xE2\x80\xA6";  // ends in U+2026
const DWORD kAnswerWithinMs = 500;
// Enough small files for an attempt of well over the second after which the window shows.
const int kSmallFiles = 5000;
const int kLargeMiB = 512;

class UpdateProgressTest : public LauncherTest {
protected:
    std::string run = scratch / "run";
    std::string install = scratch / "install";
    std::string staging = scratch / "staging";

    void SetUp() override {
        MakeFolders(run);
        WriteTree(install, {{"bin", kFolder}, {"bin\\orvex.exe", "old"}, {"data", kFolder}, {"data\\core.dat", "old"}});
        registry.SetInstallPath(install);
    }
    // The staging tree: the main program, data\core.dat, nSmall files of 1 KiB in 50 folders, and more.
    void Stage(int nSmall, const Tree& more = {}) {
        Tree staged{{"bin", kFolder}, {"bin\\orvex.exe", FileContent(recorder)}, {"data", kFolder},
                    {"data\\core.dat", "new"}};
        staged.insert(more.begin(), more.end());
        if (nSmall) staged["small"] = kFolder;
        for (int i = 0; i < nSmall; i++)
            staged["small\\d" + std::to_string(i % 50) + "\\f" + std::to_string(i) + ".dat"] = std::string(1024, 'a' + i % 26);
        for (int d = 0; d < 50 && d < nSmall; d++) staged["small\\d" + std::to_string(d)] = kFolder;
        WriteTree(staging, staged);
    }
    std::string UpdateLine() const { return "\"" + launcher + "\" -install \"" + staging + "\""; }

    // Runs the update with the window sampled; it ends by itself, and the boxes are those expected.
    Outcome RunSampled(std::vector<Expected> boxes, std::function<void(HWND, size_t)> afterSample = nullptr) {
        Plan plan;
        plan.program = launcher;
        plan.commandLine = UpdateLine();
        plan.folder = run;
        plan.recordFile = records;
        plan.sampleEveryMs = 25;
        plan.afterSample = afterSample;
        plan.runTimeoutMs = 60000;
        std::vector<Box> expected;
        for (const Expected& e : boxes) expected.push_back(e.box);
        plan.boxes = std::move(boxes);
        Outcome o = RunProgram(plan);
        EXPECT_THAT(o.problems, IsEmpty()) << o;
        EXPECT_TRUE(o.ended) << o;
        EXPECT_EQ(o.exitCode, exitCode) << o;
        EXPECT_EQ(o.boxes, expected) << o;
        EXPECT_THAT(o.boxFindable, Each(true)) << o;
        return o;
    }

    // Every sample is the launcher's progress window, answering in time, with no button.
    static void ExpectProgressWindows(const std::vector<WindowSample>& samples) {
        for (const WindowSample& w : samples) {
            SCOPED_TRACE("sample at " + std::to_string(w.atMs) + " ms");
            EXPECT_EQ(w.title, "Update");
            ASSERT_EQ(w.texts.size(), 2u);
            EXPECT_EQ(w.texts[0], kLine);
            EXPECT_TRUE(w.hasBar);
            EXPECT_FALSE(w.marquee) << "the space check has counted the files: the bar fills";
            EXPECT_EQ(w.buttons, 0);
            EXPECT_LE(w.answerMs, kAnswerWithinMs);
        }
    }
    // The count lines that the samples show, in order, without repeats.
    static std::vector<std::string> Counts(const std::vector<WindowSample>& samples) {
        std::vector<std::string> counts;
        for (const WindowSample& w : samples)
            if (w.texts.size() == 2 && (counts.empty() || counts.back() != w.texts[1])) counts.push_back(w.texts[1]);
        return counts;
    }
};

const char kDesktopKey[] = "Control Panel\\Desktop";

// The prefix's DPI for the programs started after it is set; given back afterwards.
class LogPixels {
public:
    explicit LogPixels(DWORD dpi) {
        RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        DWORD cb = sizeof m_old;
        m_had = RegQueryValueExA(m_key, "LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&m_old), &cb) == 0;
        RegSetValueExA(m_key, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    }
    ~LogPixels() {
        if (m_had)
            RegSetValueExA(m_key, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&m_old), sizeof m_old);
        else
            RegDeleteValueA(m_key, "LogPixels");
        RegCloseKey(m_key);
    }

private:
    HKEY m_key = nullptr;
    DWORD m_old = 0;
    bool m_had = false;
};

// The window as the screen shows it, as a 24-bit BMP.
bool SaveShot(HWND hwnd, const std::string& path) {
    RECT r;
    GetWindowRect(hwnd, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFOHEADER bih = {};
    bih.biSize = sizeof bih;
    bih.biWidth = w;
    bih.biHeight = h;
    bih.biPlanes = 1;
    bih.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&bih), DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    bool ok = BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    DWORD stride = ((DWORD)w * 3 + 3) & ~3u;
    BITMAPFILEHEADER bfh = {0x4D42, (DWORD)(sizeof bfh + sizeof bih + stride * h), 0, 0, sizeof bfh + sizeof bih};
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&bfh), sizeof bfh);
    out.write(reinterpret_cast<const char*>(&bih), sizeof bih);
    out.write(static_cast<const char*>(bits), stride * h);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok && out.good();
}

struct Layout {
    RECT client = {};                // in screen coordinates
    std::vector<RECT> controls;      // in their order
    bool shot = false;
};

Layout LookAt(HWND hwnd, const std::string& shot) {
    Layout l;
    GetClientRect(hwnd, &l.client);
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&l.client), 2);
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(c, &r);
        l.controls.push_back(r);
    }
    l.shot = SaveShot(hwnd, shot);
    return l;
}

// A file of n MiB whose bytes are not all the same (no sparse file, no compressible run).
void PutLargeFile(const std::string& path, int mib) {
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    std::string chunk(1 << 20, '\0');
    for (int i = 0; i < mib; i++) {
        for (size_t j = 0; j < chunk.size(); j += 512) chunk[j] = (char)(i + j / 512);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, chunk.data(), (DWORD)chunk.size(), &written, nullptr) && written == chunk.size());
    }
    CloseHandle(h);
}

// The names of a folder's entries in the order in which the system lists them, as the walk meets them.
std::vector<std::string> ListedOrder(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(Wide(folder + "\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = Utf8(data.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return names;
}

// A long update with one large file: the window comes within about 2 s of the notice, its
// count runs, and it answers at once at every look, also while the large file is copied.
// Closing it, as Alt+F4 or the taskbar would, changes nothing.
TEST_F(UpdateProgressTest, ALongUpdateShowsALiveWindow) {
    // The large file is met after the small ones, once the window is up: it is renamed until
    // the system lists it after the folder of small files (Wine lists names in order).
    Stage(kSmallFiles);
    std::string large = "large.bin";
    PutLargeFile(staging + "\\" + large, kLargeMiB);
    for (int i = 1; ListedOrder(staging).back() != large && i < 20; i++) {
        std::string next = std::string(i, 'z') + "-large.bin";
        ASSERT_TRUE(MoveFileW(Wide(staging + "\\" + large).c_str(), Wide(staging + "\\" + next).c_str()));
        large = next;
    }
    ASSERT_EQ(ListedOrder(staging).back(), large);

    size_t closedAt = 0;
    Outcome o = RunSampled({{kNotice, IDOK}}, [&](HWND hwnd, size_t n) {
        if (n != 2) return;
        PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        closedAt = n;
    });

    ASSERT_EQ(o.boxShownMs.size(), 1u);
    ASSERT_EQ(closedAt, 2u) << "the window was not looked at three times";
    EXPECT_GT(o.samples.size(), closedAt + 5) << "the window went when it was closed";
    ASSERT_FALSE(o.samples.empty()) << o;
    EXPECT_LE(o.samples.front().atMs, o.boxShownMs[0] + 2000) << "the window came late";
    ExpectProgressWindows(o.samples);
    std::vector<std::string> counts = Counts(o.samples);
    EXPECT_GE(counts.size(), 3u) << "the count ran";
    // While the large file is copied, every other file is done: the window answers then too.
    // Of the small files, the main program, core.dat and the large file.
    std::string allButLarge = GroupedNumber(kSmallFiles + 2) + " of " + GroupedNumber(kSmallFiles + 3) + " files";
    size_t duringLarge = 0;
    for (const WindowSample& w : o.samples) duringLarge += w.texts.size() == 2 && w.texts[1] == allButLarge;
    EXPECT_GT(duringLarge, 0u) << "no look fell within the large file's copy; counts seen: " << counts.size();
    EXPECT_THAT(o.otherWindows, AllOf(Not(IsEmpty()), Each(std::string("#32770|Update"))));
    // The update itself: everything copied, the staging folder gone, the main program started.
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(FileContent(install + "\\data\\core.dat"), "new");
    EXPECT_EQ(FileContent(install + "\\small\\d37\\f37.dat"), std::string(1024, 'a' + 37 % 26));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(Wide(install + "\\" + large).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, (DWORD)kLargeMiB << 20);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
}

// A long attempt that fails: its window is gone when "Try again?" shows, and the next long
// attempt shows it again.
TEST_F(UpdateProgressTest, TheWindowIsGoneWhileTheUserIsAsked) {
    Stage(kSmallFiles);
    Holder holder(BinExe("holder"), install + "\\data\\core.dat");
    ASSERT_TRUE(holder.Holding());

    Outcome o = RunSampled(
        {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDYES, [&] { EXPECT_TRUE(holder.Release()); }}});

    ASSERT_EQ(o.othersWithBox.size(), 2u);
    EXPECT_EQ(o.othersWithBox[1], 0u) << "a window was up beside the box";
    ExpectProgressWindows(o.samples);
    size_t before = 0, after = 0;
    for (const WindowSample& w : o.samples) (w.atMs < o.boxShownMs[1] ? before : after)++;
    EXPECT_GT(before, 0u) << "the first attempt showed no window";
    EXPECT_GT(after, 0u) << "the second attempt showed no window";
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(FileContent(install + "\\data\\core.dat"), "new");
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
}

// The top-level windows of the process that shows the box of this caption, hidden ones too.
std::vector<HWND> WindowsBesideBox(const char* caption) {
    HWND box = FindWindowW(L"#32770", Wide(caption).c_str());
    DWORD pid = 0;
    if (box) GetWindowThreadProcessId(box, &pid);
    std::vector<HWND> windows;
    for (HWND h = GetTopWindow(nullptr); pid && h; h = GetWindow(h, GW_HWNDNEXT)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        if (owner == pid) windows.push_back(h);
    }
    return windows;
}

// WM_QUERYENDSESSION as the system sends it at the end of the session: TRUE lets it end.
DWORD_PTR AskToEndSession(HWND hwnd) {
    DWORD_PTR answer = 0xBAD;
    if (!SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer)) return 0xBAD;
    return answer;
}

// While an attempt copies, the session may not end halfway: the progress window refuses at
// every look. Once the attempt has ended, at the retry box, no window of the launcher refuses
// any more, and the progress window is gone.
TEST_F(UpdateProgressTest, TheSessionCannotEndWhileAnAttemptCopies) {
    exitCode = 1;  // not updated: the user answered No
    Stage(kSmallFiles);
    Holder holder(BinExe("holder"), install + "\\data\\core.dat");
    ASSERT_TRUE(holder.Holding());
    std::vector<DWORD_PTR> duringCopy;
    std::vector<std::string> atBox;
    Outcome o = RunSampled({{kNotice, IDOK},
                            {CopyFailureBox(staging, install), IDNO,
                             [&] {
                                 for (HWND h : WindowsBesideBox("Error")) {
                                     wchar_t title[64] = L"";
                                     GetWindowTextW(h, title, 64);
                                     atBox.push_back(Utf8(title) + "|" + std::to_string(AskToEndSession(h)));
                                 }
                             }}},
                           [&](HWND hwnd, size_t) { duringCopy.push_back(AskToEndSession(hwnd)); });
    // A look that meets the window as it goes, once the attempt has ended, gets no answer.
    if (!duringCopy.empty() && duringCopy.back() == 0xBAD) duringCopy.pop_back();
    ASSERT_FALSE(duringCopy.empty()) << "the copy showed no window";
    EXPECT_THAT(duringCopy, Each(DWORD_PTR(FALSE)));
    EXPECT_THAT(atBox, ::testing::Contains("Error|1"));
    EXPECT_THAT(atBox, Each(::testing::EndsWith("|1"))) << "a window still refuses";
    EXPECT_THAT(atBox, Each(Not(::testing::StartsWith("Update|")))) << "the progress window is left";
    EXPECT_TRUE(holder.Release());
    EXPECT_EQ(FileContent(install + "\\data\\core.dat"), "old") << "the file in use was left as it was";
}

// The progress window at 100, 150 and 200 % scaling: the launcher declares per-monitor DPI
// awareness, so the system lays its dialog out with a font of that size instead of stretching
// a bitmap. At each DPI (the prefix's LogPixels) a long update's window grows with the DPI, and
// every control lies inside it, one below the other. A picture of it at each size is written
// to ORVEX_DPI_SHOTS as a BMP; the PNGs in tests/e2e/dpi are from such a run, made with
// tests/e2e/dpi/bmp2png.py.
TEST_F(UpdateProgressTest, TheWindowGrowsWithTheDpiAndKeepsItsControlsInside) {
    MakeFolders(WinPath(ORVEX_DPI_SHOTS));
    const DWORD kDpis[] = {96, 144, 192};
    std::vector<Layout> layouts;
    for (DWORD dpi : kDpis) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        LogPixels pixels(dpi);
        Stage(kSmallFiles);
        Layout l;
        std::string shot = WinPath(ORVEX_DPI_SHOTS) + "\\progress-" + std::to_string(dpi) + ".bmp";
        RunSampled({{kNotice, IDOK}}, [&](HWND hwnd, size_t n) {
            if (n == 3) l = LookAt(hwnd, shot);
        });
        layouts.push_back(l);
        ASSERT_TRUE(l.shot) << "the window was not looked at";
        ASSERT_EQ(l.controls.size(), 3u);
        for (size_t i = 0; i < l.controls.size(); i++) {
            const RECT& r = l.controls[i];
            EXPECT_TRUE(r.left >= l.client.left && r.right <= l.client.right && r.top >= l.client.top &&
                        r.bottom <= l.client.bottom)
                << "control " << i << " leaves the window";
            if (i) {
                EXPECT_GE(r.top, l.controls[i - 1].bottom) << "control " << i << " overlaps the one above";
            }
        }
    }
    // The client area scales with the DPI, within the rounding of the font's metrics.
    auto width = [](const Layout& l) { return double(l.client.right - l.client.left); };
    auto height = [](const Layout& l) { return double(l.client.bottom - l.client.top); };
    for (size_t i = 1; i < layouts.size(); i++) {
        double scale = kDpis[i] / 96.0;
        EXPECT_NEAR(width(layouts[i]) / width(layouts[0]), scale, 0.12 * scale) << kDpis[i] << " dpi";
        EXPECT_NEAR(height(layouts[i]) / height(layouts[0]), scale, 0.12 * scale) << kDpis[i] << " dpi";
    }
}

// A long update that holds no file, only 5,000 empty folders: the total of files is 0, so the
// bar only moves, and the count says "0 files" at every look.
TEST_F(UpdateProgressTest, ALongUpdateOfEmptyFoldersShowsAMovingBarAndNoFiles) {
    Tree folders;
    for (int i = 0; i < 5000; i++) {
        folders["empty\\d" + std::to_string(i % 50)] = kFolder;
        folders["empty\\d" + std::to_string(i % 50) + "\\e" + std::to_string(i)] = kFolder;
    }
    folders["empty"] = kFolder;
    WriteTree(staging, folders);
    PutFile(install + "\\bin\\orvex.exe", FileContent(recorder));
    Tree expected = ReadTree(install);
    expected.insert(folders.begin(), folders.end());

    Outcome o = RunSampled({{kNotice, IDOK}});

    ASSERT_FALSE(o.samples.empty()) << "the attempt ended before the window was due";
    for (const WindowSample& w : o.samples) {
        SCOPED_TRACE("sample at " + std::to_string(w.atMs) + " ms");
        EXPECT_EQ(w.title, "Update");
        ASSERT_EQ(w.texts.size(), 2u);
        EXPECT_EQ(w.texts[0], kLine);
        EXPECT_EQ(w.texts[1], "0 files");
        EXPECT_TRUE(w.hasBar);
        EXPECT_TRUE(w.marquee) << "no file to count: the bar only moves";
        EXPECT_EQ(w.buttons, 0);
        EXPECT_LE(w.answerMs, kAnswerWithinMs);
    }
    EXPECT_EQ(ReadTree(install), expected);
    EXPECT_FALSE(Exists(staging));
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
}

// A three-file update is over in a moment, and its window shows all the same, from the
// attempt's start: only a visible window can hold the session while the files move.
TEST_F(UpdateProgressTest, AShortUpdateShowsItsWindowFromItsStart) {
    Stage(0, {{"readme.txt", "new"}});

    Outcome o = RunSampled({{kNotice, IDOK}});

    EXPECT_TRUE(o.watchedInside) << o;
    // Seen by the poll and by the hook in the launcher.
    EXPECT_THAT(o.otherWindows, AllOf(Not(IsEmpty()), Each(std::string("#32770|Update")))) << o;
    ExpectProgressWindows(o.samples);
    EXPECT_FALSE(Exists(staging));
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
}
}  // namespace
}  // namespace e2e
