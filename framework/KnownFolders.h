// The system's own folders, as the system names them for this user: folders that an update
// must never take as its staging folder.
#pragma once
#include "CString.h"

enum KnownFolder {
    kFolderWindows,
    kFolderSystem,
    kFolderSystemX86,
    kFolderProgramFiles,  // for a 32-bit program on 64-bit Windows, the (x86) one
    kFolderProgramFilesX86,
    kFolderCommonFiles,
    kFolderCommonFilesX86,
    kFolderProgramData,
    kFolderProfiles,  // C:\Users
    kFolderProfile,
    kFolderDesktop,
    kFolderDocuments,
    kFolderDownloads,
    kFolderMusic,
    kFolderPictures,
    kFolderVideos,
    kFolderRoamingAppData,
    kFolderLocalAppData,
    kFolderProgramFiles64,  // 64-bit Windows's own, which no known folder gives a 32-bit program
    kFolderCommonFiles64,
    kFolderTemp,
    kKnownFolderCount
};

// Its path as the system gives it now; empty when the system gives none (or the code page
// cannot hold it).
CString KnownFolderPath(int nFolder);

// The identities that a staging folder is compared with for the known folder nFolder (see
// FolderKey.h): its own into strOwn, empty when it does not exist; into strWithin those of every
// folder that it lies in, itself too: each folder on its path as spelled, and each above the
// real place of the nearest one that exists (links resolved). The system's own folders: asked
// once a run, each folder once, and kept.
void KnownFolderKeys(int nFolder, CString& strOwn, CString& strWithin);
// Forgets what KnownFolderKeys kept, for a run that names other folders (the tests' stand-ins).
void ForgetKnownFolderKeys();
