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
