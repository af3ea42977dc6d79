#include "Registry.h"

#include <gtest/gtest.h>

#include "Files.h"

namespace e2e {
namespace {
const char kInstallKey[] = "Software\\Volcor\\ORVEX";
const char kDataClass[] = "OrvexE2E.Data";
const char kPageClass[] = "OrvexE2E.Page";
// Where the prefix's own .htm class is kept while a case has replaced it. It lives in the
// registry, so that a test process that died half-way is mended by the next one.
const char kSaveKey[] = "Software\\OrvexE2E";

void SetDefault(HKEY root, const std::string& subkey, const std::string& value) {
    HKEY h;
    LONG rc = RegCreateKeyExA(root, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    ASSERT_EQ(rc, ERROR_SUCCESS) << "cannot create key " << subkey;
    // Wide, as an installer writes it: the text reaches the registry in any script.
    std::wstring wide = Wide(value);
    rc = RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                        (DWORD)((wide.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    ASSERT_EQ(rc, ERROR_SUCCESS) << "cannot set the default value of " << subkey;
}

bool ReadValue(HKEY root, const char* subkey, const char* name, DWORD* type, std::string* data) {
    HKEY h;
    if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    char buf[4096];
    DWORD size = sizeof buf;
    LONG rc = RegQueryValueExA(h, name, nullptr, type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS) return false;
    data->assign(buf, size);
    return true;
}

void SaveHtm() {
    HKEY h;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSaveKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    if (ReadValue(HKEY_CLASSES_ROOT, ".htm", nullptr, &type, &data))
        RegSetValueExA(h, "htm", 0, type, reinterpret_cast<const BYTE*>(data.data()), (DWORD)data.size());
    DWORD saved = 1;
    RegSetValueExA(h, "saved", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&saved), sizeof saved);
    RegCloseKey(h);
}

void RestoreHtm() {
    DWORD type = 0;
    std::string saved;
    if (!ReadValue(HKEY_CURRENT_USER, kSaveKey, "saved", &type, &saved)) return;
    std::string data;
    HKEY h;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, ".htm", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) == ERROR_SUCCESS) {
        if (ReadValue(HKEY_CURRENT_USER, kSaveKey, "htm", &type, &data))
            RegSetValueExA(h, nullptr, 0, type, reinterpret_cast<const BYTE*>(data.data()), (DWORD)data.size());
        else
            RegDeleteValueA(h, nullptr);
        RegCloseKey(h);
    }
    RegDeleteTreeA(HKEY_CURRENT_USER, kSaveKey);
    RegDeleteKeyA(HKEY_CURRENT_USER, kSaveKey);
}
}  // namespace

std::string DefaultValue(HKEY root, const std::string& subkey) {
    DWORD type = 0;
    std::string data;
    if (!ReadValue(root, subkey.c_str(), nullptr, &type, &data)) return {};
    return std::string(data.c_str());
}

RegistrySandbox::RegistrySandbox() {
    RestoreHtm();
    Clear();
    SaveHtm();
}

RegistrySandbox::~RegistrySandbox() {
    Clear();
    RestoreHtm();
}

void RegistrySandbox::Clear() {
    for (const char* key : {".qxb", ".qxs", kDataClass, kPageClass}) {
        RegDeleteTreeA(HKEY_CLASSES_ROOT, key);
        RegDeleteKeyA(HKEY_CLASSES_ROOT, key);
    }
    // Both views of a 64-bit prefix; in a 32-bit one, the flags name the one view twice.
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        HKEY h;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_ALL_ACCESS | view, &h) != ERROR_SUCCESS) continue;
        RegDeleteTreeA(h, "Volcor");
        RegDeleteKeyExA(h, "Volcor", view, 0);
        RegCloseKey(h);
    }
}

void RegistrySandbox::SetInstallPathData(DWORD type, const std::string& bytes, REGSAM view) {
    HKEY h;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &h, nullptr);
    ASSERT_EQ(rc, ERROR_SUCCESS) << "cannot create HKLM\\" << kInstallKey;
    rc = RegSetValueExA(h, "installpath", 0, type, reinterpret_cast<const BYTE*>(bytes.data()), (DWORD)bytes.size());
    RegCloseKey(h);
    ASSERT_EQ(rc, ERROR_SUCCESS) << "cannot set installpath";
}

void RegistrySandbox::SetInstallPath(const std::string& path) {
    std::wstring wide = Wide(path);
    HKEY h;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    ASSERT_EQ(rc, ERROR_SUCCESS) << "cannot create HKLM\\" << kInstallKey;
    rc = RegSetValueExW(h, L"installpath", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                        (DWORD)((wide.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    ASSERT_EQ(rc, ERROR_SUCCESS) << "cannot set installpath";
}

void RegistrySandbox::MakeInstallKey() {
    HKEY h;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

void RegistrySandbox::RegisterDataTypes(const std::string& commandTemplate) {
    SetDefault(HKEY_CLASSES_ROOT, ".qxb", kDataClass);
    SetDefault(HKEY_CLASSES_ROOT, ".qxs", kDataClass);
    SetDefault(HKEY_CLASSES_ROOT, std::string(kDataClass) + "\\shell\\open\\command", commandTemplate);
}

void RegistrySandbox::RegisterHtm(const std::string& commandTemplate) {
    SetDefault(HKEY_CLASSES_ROOT, ".htm", kPageClass);
    SetDefault(HKEY_CLASSES_ROOT, std::string(kPageClass) + "\\shell\\open\\command", commandTemplate);
}

void RegistrySandbox::UnregisterHtm() {
    SetDefault(HKEY_CLASSES_ROOT, ".htm", kPageClass);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kPageClass);
    SetDefault(HKEY_CLASSES_ROOT, kPageClass, "Web page without a program");
}

}  // namespace e2e
