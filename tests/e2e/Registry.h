// The registry entries that the launcher reads, seeded per test case. The constructor starts
// from a registry without any of them, and the destructor takes away what the case added
// and gives .htm its own program back, so that no case leaks into the next.
#pragma once
#include <windows.h>

#include <string>

namespace e2e {

class RegistrySandbox {
public:
    RegistrySandbox();
    ~RegistrySandbox();
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    // HKLM\Software\Volcor\ORVEX, value "installpath", holding exactly these bytes as this type;
    // in a 64-bit prefix, view KEY_WOW64_64KEY writes the native view's key instead.
    void SetInstallPathData(DWORD type, const std::string& bytes, REGSAM view = 0);
    // The usual form, as an installer writes it through the wide API: REG_SZ in UTF-16 with its
    // terminating zero (path is UTF-8).
    void SetInstallPath(const std::string& path);
    // The key without the value.
    void MakeInstallKey();

    // .qxb and .qxs are of one class whose shell\open\command is this template.
    void RegisterDataTypes(const std::string& commandTemplate);
    // .htm is of a class whose shell\open\command is this template.
    void RegisterHtm(const std::string& commandTemplate);
    // .htm is of a class that has no open command: no program opens web pages.
    void UnregisterHtm();

private:
    void Clear();
};

// The default value of a key under root, or "" when it has none.
std::string DefaultValue(HKEY root, const std::string& subkey);

}  // namespace e2e
