// The launcher's one road to the shell, the file associations and process creation.
#pragma once
#include "CString.h"

class CShellLauncher {
public:
    CShellLauncher();
    ~CShellLauncher();
    CShellLauncher(const CShellLauncher&) = delete;
    CShellLauncher& operator=(const CShellLauncher&) = delete;

    // ERROR_SUCCESS when the key's default value, a text of up to 259 characters, was read into
    // pszOut (at least 3 * MAX_PATH bytes, which may be the pszSubKey buffer itself), else the
    // failing step's error code.
    LONG ReadDefaultValue(HKEY hRoot, const char* pszSubKey, char* pszOut);
    // TRUE when the shell accepted the request to open pszFile (null: m_strDefault).
    BOOL OpenDocument(const char* pszFile, BOOL bCheck);
    // TRUE when a process of the .htm program was created for pszUrl (null: m_strDefault).
    BOOL OpenUrl(const char* pszUrl);

    CString m_strDefault;
};

// Starts a command line as a new process without waiting; its process id, or 0.
DWORD RunCommandLine(const char* pszCommandLine);
