// The progress window at 100, 150 and 200 % scaling: the launcher declares per-monitor DPI
// awareness, so the system lays its dialog out with a font of that size instead of stretching
// a bitmap. Each case sets the prefix's DPI (LogPixels), runs a long update, and looks at the
// window: it grows with the DPI, and every control lies inside it, one below the other. A
// picture of it at each size is written to ORVEX_DPI_SHOTS as a BMP; the PNGs in tests/e2e/dpi
// are from such a run, made with tests/e2e/dpi/bmp2png.py.
#include <fstream>

#include "Launcher.h"

namespace e2e {
namespace {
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
    BITMAPINFOHEADER bih = {sizeof bih, w, h, 1, 24, BI_RGB};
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

class DpiTest : public LauncherTest {
protected:
    std::string run = scratch / "run";
    std::string install = scratch / "install";
    std::string staging = scratch / "staging";

    void SetUp() override {
        MakeFolders(run);
        WriteTree(install, {{"bin", kFolder}, {"bin\\orvex.exe", "old"}});
        registry.SetInstallPath(install);
        longUpdate = true;
        runTimeoutMs = 60000;
        sampleEveryMs = 25;
    }
    void Stage() {
        Tree staged{{"bin", kFolder}, {"bin\\orvex.exe", FileContent(recorder)}, {"small", kFolder}};
        for (int i = 0; i < 2500; i++) staged["small\\f" + std::to_string(i) + ".dat"] = std::string(1024, 'a');
        WriteTree(staging, staged);
    }
    // The window of a long update at this DPI, looked at once its count has run a while.
    Layout Update(DWORD dpi) {
        LogPixels pixels(dpi);
        Stage();
        Layout l;
        std::string shot = WinPath(ORVEX_DPI_SHOTS) + "\\progress-" + std::to_string(dpi) + ".bmp";
        afterSample = [&](HWND hwnd, size_t n) {
            if (n == 8) l = LookAt(hwnd, shot);
        };
        RunLauncher("\"" + launcher + "\" -install \"" + staging + "\"", run, {{kNotice, IDOK}});
        return l;
    }
};

TEST_F(DpiTest, TheProgressWindowGrowsWithTheDpiAndKeepsItsControlsInside) {
    MakeFolders(WinPath(ORVEX_DPI_SHOTS));
    const DWORD kDpis[] = {96, 144, 192};
    std::vector<Layout> layouts;
    for (DWORD dpi : kDpis) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        layouts.push_back(Update(dpi));
        const Layout& l = layouts.back();
        ASSERT_TRUE(l.shot) << "the window was not looked at";
        ASSERT_EQ(l.controls.size(), 3u);
        for (size_t i = 0; i < l.controls.size(); i++) {
            const RECT& r = l.controls[i];
            EXPECT_TRUE(r.left >= l.client.left && r.right <= l.client.right && r.top >= l.client.top &&
                        r.bottom <= l.client.bottom)
                << "control " << i << " leaves the window";
            if (i) EXPECT_GE(r.top, l.controls[i - 1].bottom) << "control " << i << " overlaps the one above";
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
}  // namespace
}  // namespace e2e
