// The staging folder as one attempt holds it: opened once, at the attempt's start, checked, and
// handed to every step of that attempt (the lock, the guard, the measure, the copy and the
// removal), so that none of them looks its path up again and meets another folder there.
#pragma once
#include "CFolder.h"
#include "CString.h"

// Where the held staging folder lies against the installation, by the identities of open handles.
enum StagingPlace {
    kPlaceApart,
    kPlaceInside,   // it lies inside the installation
    kPlaceHolds,    // it is the installation, or holds it (or the folder that it will be made in)
    kPlaceUnknown,  // the folders above one of them could not be told
};

class CStagingHold {
public:
    CStagingHold();
    ~CStagingHold();  // closes the folder
    CStagingHold(const CStagingHold&) = delete;
    CStagingHold& operator=(const CStagingHold&) = delete;

    // Opens the staging folder at pszPath on the user's side, as a walk opens its start (a link
    // in its last part refused; nFlags as CFolder::OpenPath's), and, with pszFinalPath, only
    // when its handle's final path is that one. FALSE, logged as the copy logs a start that it
    // cannot open.
    BOOL Open(const char* pszPath, const char* pszFinalPath, UINT nFlags);
    // Holds folder instead, as opened by the caller.
    BOOL Take(CFolder& folder);
    // Asks where the held folder is now: the chain of it and the folders above it (Chain()).
    void Locate();
    void Close();

    BOOL IsOpen() const { return m_folder.IsOpen(); }
    const CFolder& Folder() const { return m_folder; }
    const CString& Key() const { return m_strKey; }      // its identity (FolderKey)
    // It and every folder above it (FolderChainKeys), when it was last located or judged;
    // empty before, or when that could not be told.
    const CString& Chain() const { return m_strChain; }
    // By that chain: a volume's root has no folder above it.
    BOOL IsVolumeRoot() const;
    // Whether the list of identities (FolderKey.h) holds this folder.
    BOOL IsIn(const CString& strKeys) const;

    // Locates it and judges where it lies now against the installation at pszInstall (links
    // followed, as the copy writes through them), or against its nearest existing folder while
    // it does not exist yet; kept for the attempt as Place().
    StagingPlace Judge(const char* pszInstall);
    StagingPlace Place() const { return m_ePlace; }

    // Keeps a staged file that the copy opened, checked, for deletion too, until the removal
    // deletes it through that handle (DeleteKeptFiles), so that the removal meets folders only;
    // FALSE, and the file closed, when there is no memory to keep it (the removal opens it then).
    BOOL KeepFile(CFolder& file);
    // Every kept file deleted through its handle and let go of; one that does not go is left
    // to the removal's walk, which logs it. Close lets go of them without deleting any.
    void DeleteKeptFiles();

private:
    struct KeptFile;
    void LetGoOfKept(BOOL bDelete);

    KeptFile* m_pKept;
    CFolder m_folder;
    CString m_strKey;
    CString m_strChain;
    StagingPlace m_ePlace;
};
