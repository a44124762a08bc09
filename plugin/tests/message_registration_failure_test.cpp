// When the system cannot register the name "TaskbarCreated", the plugin is left
// with the message 0, which is also WM_NULL: it must then send nothing at all.
// The failure is made by pointing the plugin's import of RegisterWindowMessageW
// at a function that fails; the redirection lasts for the whole process, hence
// a test program of its own.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/plugin_host.h"

namespace corvane_host {
namespace {

std::vector<std::wstring> requested_names;

UINT WINAPI failing_register_window_message(LPCWSTR name) {
  requested_names.emplace_back(name);
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

// Rewrites the entry for function in module's import address table. Returns
// false when module does not import function from library.
bool redirect_import(HMODULE module, const char* library, const char* function,
                     void* replacement) {
  auto* const base = reinterpret_cast<uint8_t*>(module);
  const auto* dos_header = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt_headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos_header->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt_headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
           base + imports.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    if (_stricmp(reinterpret_cast<const char*>(base + descriptor->Name),
                 library) != 0) {
      continue;
    }
    auto* name_entry = reinterpret_cast<const IMAGE_THUNK_DATA*>(
        base + descriptor->OriginalFirstThunk);
    auto* address_entry =
        reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    for (; name_entry->u1.AddressOfData != 0; ++name_entry, ++address_entry) {
      if (IMAGE_SNAP_BY_ORDINAL(name_entry->u1.Ordinal)) {
        continue;
      }
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(
          base + name_entry->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) !=
          0) {
        continue;
      }
      DWORD protection = 0;
      const BOOL unprotected = VirtualProtect(
          &address_entry->u1.Function, sizeof(address_entry->u1.Function),
          PAGE_READWRITE, &protection);
      if (!unprotected) {
        return false;
      }
      address_entry->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      const BOOL restored = VirtualProtect(&address_entry->u1.Function,
                                           sizeof(address_entry->u1.Function),
                                           protection, &protection);
      return restored != FALSE;
    }
  }
  return false;
}

TEST(MessageRegistrationFailureTest, NoMessageSendsANotification) {
  ASSERT_TRUE(redirect_import(
      plugin_module(), "user32.dll", "RegisterWindowMessageW",
      reinterpret_cast<void*>(&failing_register_window_message)));
  const Engine engine;
  const TopLevelWindow window(engine);
  register_plugin(engine.registrar());
  ASSERT_EQ(std::vector<std::wstring>{L"TaskbarCreated"}, requested_names);

  SendMessageW(window.get(), WM_NULL, 0, 0);
  broadcast(WM_NULL);
  broadcast(taskbar_created_message());

  EXPECT_EQ(std::vector<SentMessage>{}, engine.sent_messages());
  EXPECT_EQ(2u, window.unhandled_count(WM_NULL));
  EXPECT_EQ(
      1u,
      engine.deliver(method_call("getPlatformVersion", {0x00})).response_count);
}

}  // namespace
}  // namespace corvane_host
