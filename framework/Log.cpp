#include "Log.h"

#include <cstdarg>

#include "CProgressWnd.h"
#include "RunAs.h"

namespace {
// While paused (LogPause), the lines are held here, each ended by a line feed, which no escaped
// line holds, and written when the run goes on.
bool g_bPaused = false;
CString g_strHeld;

bool Taking() { return g_bPaused || SysLogActive(); }

void Put(const CString& strLine) {
    if (!g_bPaused) {
        SysLogWrite(strLine);
        return;
    }
    g_strHeld += strLine;
    g_strHeld += "\n";
}
}  // namespace

namespace {
// What one run writes of its failed entries: a full disk, or a tree that fails everywhere,
// must not fill the disk with the log. The first ones are written, the rest only counted.
const DWORD kEntryLines = 1000;
const DWORD kEntryBytes = 1024 * 1024;

struct EntryCap {
    DWORD nWritten;
    DWORD cbWritten;
    DWORD nLeftOut;  // since the last line that said so
    bool bFull;      // once one is left out, every later one is: the log keeps the first ones
};
EntryCap g_cap = {0, 0, 0, false};

bool IsHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// How many bytes at p are one character that ends a line in some viewer, or the backslash of a
// text that would read as an escape (\x and two hex digits); 0 for any other byte.
int EscapedLength(const unsigned char* p) {
    if (*p < 0x20 || *p == 0x7F) return 1;
    if (p[0] == 0xC2 && p[1] == 0x85) return 2;                                        // U+0085
    if (p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) return 3;  // U+2028, U+2029
    if (p[0] == '\\' && p[1] == 'x' && IsHexDigit(p[2]) && IsHexDigit(p[3])) return 1;
    return 0;
}

// The UTF-8 text with each of those bytes as \xNN, so that no name can end the line or start
// one of its own, and each \xNN in the log is one byte of the text: it reads back exactly.
CString Escaped(const CString& strText) {
    static const char kHex[] = "0123456789ABCDEF";
    CString strLine;
    const unsigned char* p = reinterpret_cast<const unsigned char*>((const char*)strText);
    const unsigned char* pPlain = p;
    while (*p) {
        int n = EscapedLength(p);
        if (n == 0) {
            p++;
            continue;
        }
        strLine += CString(reinterpret_cast<const char*>(pPlain)).Left((int)(p - pPlain));
        for (; n > 0; n--, p++) {
            char sz[5] = {'\\', 'x', kHex[*p >> 4], kHex[*p & 15], 0};
            strLine += sz;
        }
        pPlain = p;
    }
    strLine += reinterpret_cast<const char*>(pPlain);
    return strLine;
}

// Said before the next line that is not a failed entry, so that the count stands where the
// entries would have been.
void WriteLeftOut() {
    if (g_cap.nLeftOut == 0) return;
    Put(GroupedNumber(g_cap.nLeftOut) + " more failed entries not logged (a run logs 1,000, or 1 MiB, of them at most)");
    g_cap.nLeftOut = 0;
}

// Whether a failed entry's line of cb bytes is still written; one that is not is counted.
bool EntryFits(DWORD cb) {
    g_cap.bFull = g_cap.bFull || g_cap.nWritten >= kEntryLines || cb > kEntryBytes - g_cap.cbWritten;
    if (g_cap.bFull) {
        g_cap.nLeftOut++;
        return false;
    }
    g_cap.nWritten++;
    g_cap.cbWritten += cb;
    return true;
}

void WriteLine(bool bEntry, const char* pszFormat, va_list args) {
    CString strText;
    strText.FormatV(pszFormat, args);
    CString strLine = Escaped(SysLogText(strText));
    if (!bEntry)
        WriteLeftOut();
    else if (!EntryFits((DWORD)strLine.GetLength()))
        return;
    Put(strLine);
}

void EntryLine(const char* pszFormat, ...) {
    if (!Taking()) return;
    va_list args;
    va_start(args, pszFormat);
    WriteLine(true, pszFormat, args);
    va_end(args);
}

CString ErrorSuffix(DWORD dwError) {
    CString strText = SysErrorText(dwError);
    return strText.IsEmpty() ? CString() : ": " + strText;
}
}  // namespace

void LogLine(const char* pszFormat, ...) {
    if (!Taking()) return;
    va_list args;
    va_start(args, pszFormat);
    WriteLine(false, pszFormat, args);
    va_end(args);
}

void LogFailure(const char* pszOperation, const char* pszPath, DWORD dwError) {
    if (!Taking()) return;
    LogLine("%s failed: %s: error %d%s", pszOperation, pszPath, (int)dwError, (const char*)ErrorSuffix(dwError));
}

void LogEntryFailure(const char* pszOperation, const char* pszPath, DWORD dwError) {
    if (!Taking()) return;
    EntryLine("%s failed: %s: error %d%s", pszOperation, pszPath, (int)dwError, (const char*)ErrorSuffix(dwError));
}

void LogRefusal(const char* pszOperation, const char* pszPath, const char* pszWhy) {
    EntryLine("%s failed: %s: %s", pszOperation, pszPath, pszWhy);
}

void LogAnswer(const char* pszQuestion, int nAnswer) {
    LogLine("%s %s", pszQuestion, nAnswer == IDYES ? "Yes" : nAnswer == IDNO ? "No" : "none, no box could be shown");
}

void LogEnd() {
    LogLine("end");
    g_cap = {0, 0, 0, false};
}

namespace {
CString RunFacts() { return SysRunFacts() + (IsProcessElevated() ? ", token elevated" : ", token not elevated"); }
}  // namespace

void LogBlockStart() { LogLine("%s", (const char*)RunFacts()); }

// The file is let go, so that the other run may rotate it; what this run logs meanwhile (the
// prompt's owner, say) is held, and written after the new block's first line.
void LogPause(const char* pszWhat) {
    if (!SysLogActive() || g_bPaused) return;
    LogLine("waiting for %s: this run goes on in a block of its own after that one's", pszWhat);
    LogClose();
    g_bPaused = true;
}

void LogResume(const char* pszWhat) {
    if (!g_bPaused) return;
    g_bPaused = false;
    LogOpen();
    LogLine("%s, again after %s", (const char*)RunFacts(), pszWhat);
    CString strHeld = g_strHeld;
    g_strHeld.Empty();
    const char* p = strHeld;
    while (*p && SysLogActive()) {
        int n = 0;
        while (p[n] != '\n') n++;
        SysLogWrite(CString(p).Left(n));
        p += n + 1;
    }
}
