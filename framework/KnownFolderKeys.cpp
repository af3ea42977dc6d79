#include "CFolder.h"
#include "FileSystem.h"
#include "FolderKey.h"
#include "KnownFolders.h"

namespace {
struct KeptFolder {
    bool bAsked;
    CString strOwn;
    CString strWithin;
};
KeptFolder g_aKept[kKnownFolderCount];

// Each folder asked once: the volume's root and the profiles' folder come up in most of them.
const int kPathsKept = 128;
CString g_astrPaths[kPathsKept];
CString g_astrKeys[kPathsKept];
CString g_astrFinals[kPathsKept];  // where each one's handle was; empty where not asked
int g_nPaths;

// The folder's key, empty when it cannot be opened; with pstrFinal, where its handle is.
CString KeyOfPath(const CString& strPath, CString* pstrFinal) {
    for (int i = 0; i < g_nPaths; i++) {
        if (!PathTextsEqual(g_astrPaths[i], strPath) || (pstrFinal && g_astrFinals[i].IsEmpty() && !g_astrKeys[i].IsEmpty()))
            continue;
        if (pstrFinal) *pstrFinal = g_astrFinals[i];
        return g_astrKeys[i];
    }
    CFolder folder;
    CString strKey = folder.OpenFolder(strPath) ? FolderKey(folder) : CString();
    CString strFinal = pstrFinal && !strKey.IsEmpty() ? folder.FinalPath() : CString();
    if (pstrFinal) *pstrFinal = strFinal;
    if (g_nPaths < kPathsKept) {
        g_astrPaths[g_nPaths] = strPath;
        g_astrFinals[g_nPaths] = strFinal;
        g_astrKeys[g_nPaths++] = strKey;
    }
    return strKey;
}

void AddKey(CString& strList, const CString& strKey) {
    if (strKey.IsEmpty() || KeyListHolds(strList, strKey)) return;
    if (!strList.IsEmpty()) strList += " ";
    strList += strKey;
}

void Ask(int nFolder, KeptFolder& kept) {
    kept.bAsked = true;
    CString strPath = CanonicalPath(KnownFolderPath(nFolder));
    CString strFinal;
    for (CString strAt = strPath; !strAt.IsEmpty(); strAt = ParentFolderOf(strAt)) {
        CString strKey = KeyOfPath(strAt, strFinal.IsEmpty() ? &strFinal : nullptr);
        if (strAt.GetLength() == strPath.GetLength()) kept.strOwn = strKey;
        AddKey(kept.strWithin, strKey);
    }
    for (CString strAt = strFinal; !strAt.IsEmpty(); strAt = ParentFolderOf(strAt)) AddKey(kept.strWithin, KeyOfPath(strAt, nullptr));
}
}  // namespace

void KnownFolderKeys(int nFolder, CString& strOwn, CString& strWithin) {
    strOwn.Empty();
    strWithin.Empty();
    if ((unsigned)nFolder >= (unsigned)kKnownFolderCount) return;
    KeptFolder& kept = g_aKept[nFolder];
    if (!kept.bAsked) Ask(nFolder, kept);
    strOwn = kept.strOwn;
    strWithin = kept.strWithin;
}

void ForgetKnownFolderKeys() {
    for (KeptFolder& kept : g_aKept) {
        kept.bAsked = false;
        kept.strOwn.Empty();
        kept.strWithin.Empty();
    }
    for (int i = 0; i < g_nPaths; i++) {
        g_astrPaths[i].Empty();
        g_astrKeys[i].Empty();
        g_astrFinals[i].Empty();
    }
    g_nPaths = 0;
}
