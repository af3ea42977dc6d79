#include "InstallationHold.h"

#include "CFolder.h"
#include "CopyTransaction.h"
#include "Elevation.h"
#include "FileReplace.h"
#include "FileSystem.h"
#include "Log.h"
#include "TreeWalk.h"

namespace {
// Held from the attempt that judged it to the end of the run.
CFolder g_installation;

// The most folders that a path of MAX_PATH characters can name on the way.
const int kMaxWay = MAX_PATH;

// The folder that holds the path's last part, as a text that names it: "X:\" keeps its
// separator, and "\" or "/" is a root. Empty when there is none.
CString ParentText(const CString& str) {
    int n = LastPathSeparator(str, str.GetLength());
    if (n < 0) return CString();
    if (n == 0) return str.Left(1);
    CString strUp = str.Left(n);
    return strUp.GetAt(n - 1) == ':' ? str.Left(n + 1) : strUp;
}

// Where each folder on the way ends in strPath: [0] its volume's root, the last the path
// itself. 0 when no root was found.
int WayEnds(const CString& strPath, int* pnEnds) {
    int n = 0;
    CString str = strPath;
    for (;;) {
        if (n == kMaxWay) return 0;
        pnEnds[n++] = str.GetLength();
        if (IsVolumeRoot(str)) break;
        CString strUp = ParentText(str);
        if (strUp.IsEmpty() || strUp.GetLength() >= str.GetLength()) return 0;
        str = strUp;
    }
    for (int i = 0; i < n / 2; i++) {
        int t = pnEnds[i];
        pnEnds[i] = pnEnds[n - 1 - i];
        pnEnds[n - 1 - i] = t;
    }
    return n;
}

// Two answers taken together: known only when both are, with every right that either grants.
UserRights Joined(const UserRights& a, const UserRights& b) {
    return {a.bKnown && b.bKnown, a.nGranted | b.nGranted, a.bKnown ? b.dwError : a.dwError};
}

// The way to the path's folders: the user's rights on them, judged once each, as reached.
class Way {
public:
    Way(const CString& strPath, const int* pnEnds) : m_strPath(strPath), m_pnEnds(pnEnds), m_nJudged(0) {
        m_rights = {TRUE, 0, 0};
    }
    // The rights on every folder before the k-th.
    const UserRights& Before(int k) {
        for (; m_nJudged < k; m_nJudged++)
            m_rights = Joined(m_rights, RightsOfUser(At(m_nJudged), m_nJudged == 0 ? kRootRights : kWayRights, FALSE));
        return m_rights;
    }
    CString At(int k) const { return m_strPath.Left(m_pnEnds[k]); }

private:
    const CString& m_strPath;
    const int* m_pnEnds;
    int m_nJudged;
    UserRights m_rights;
};

// Each link on the way judged, down to the folder or to the first one missing: what the last
// part looked at is (*pLast), or FALSE, logged, when the copy must not go on.
BOOL JudgeWay(const CString& strPath, EntryKind* pLast) {
    int anEnds[kMaxWay];
    int nSteps = WayEnds(strPath, anEnds);
    if (nSteps < 2) {
        LogRefusal("copy", strPath, "no folder on a volume");
        return FALSE;
    }
    Way way(strPath, anEnds);
    // The root is where the way starts (under Wine, Z:\ shows as a link to /).
    for (int k = 1; k < nSteps; k++) {
        CString strAt = way.At(k);
        *pLast = ExamineEntry(strAt);
        switch (*pLast) {
        case kEntryFolder:
            break;
        case kEntryMissing:  // made below, where its parent is there
            return TRUE;
        case kEntryOtherLink: {
            const UserRights& wayRights = way.Before(k);
            const char* pszWhy = WhyLinkNotFollowed(RightsOfUser(strAt, kLinkRights, TRUE), wayRights);
            if (pszWhy) {
                LogRefusal("copy", strAt, pszWhy);
                return FALSE;
            }
            LogLine("followed: %s: a link that its user could neither make nor change", (const char*)strAt);
            break;
        }
        default:
            LogRefusal("copy", strAt, "not a folder");
            return FALSE;
        }
    }
    return TRUE;
}

// The missing folder made relative to its parent's handle, where nothing has its name yet.
BOOL MakeHeld(const CString& strPath, CopyTransaction& tx) {
    CString strParent = ParentText(strPath);
    CFolder parent;
    if (!parent.OpenFolder(strParent)) {
        RecordFailedEntry("copy", strParent, LastSystemError());
        return FALSE;
    }
    const char* pszName = (const char*)strPath + LastPathSeparator(strPath, strPath.GetLength()) + 1;
    if (!g_installation.MakeChild(parent, pszName)) {
        DWORD dwError = LastSystemError();
        if (IsNameTaken(dwError)) {
            LogRefusal("copy", strPath, "something else took its name before this run made it");
            return FALSE;
        }
        RecordFailedEntry("make folder", strPath, dwError);
        return FALSE;
    }
    return tx.AddFolder(strPath);
}
}  // namespace

const char* WhyLinkNotFollowed(const UserRights& link, const UserRights& way) {
    if (!link.bKnown || !way.bKnown) return "a link whose user's rights the system could not tell";
    if (link.nGranted) return "a link that its user may change";
    if (way.nGranted) return "a link in a folder that its user may change, or below one";
    return nullptr;
}

BOOL HoldInstallation(const char* pszInstallPath, CopyTransaction& tx) {
    LetGoOfInstallation();
    CString strPath(pszInstallPath);
    TrimTrailingSeparator(strPath);
    EntryKind last = kEntryMissing;
    if (!JudgeWay(strPath, &last)) return FALSE;
    if (last == kEntryMissing) return MakeHeld(strPath, tx);
    // A link as the installation itself was judged above and is followed; a folder is held as
    // the one looked at, never a link put in its place since.
    BOOL bHeld = last == kEntryOtherLink ? g_installation.OpenFolder(strPath) : g_installation.OpenPath(strPath, 0);
    if (bHeld && g_installation.IsFolder()) return TRUE;
    const char* pszWhy = bHeld ? "not a folder" : g_installation.RefusedWhy();
    if (pszWhy) LogRefusal("copy", strPath, pszWhy);
    else RecordFailedEntry("copy", strPath, LastSystemError());
    g_installation.Close();
    return FALSE;
}

void LetGoOfInstallation() { g_installation.Close(); }
