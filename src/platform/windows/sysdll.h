// Loading the Windows system libraries by full path: the system directory is
// asked for once, every library is named inside it (never searched for along
// the default search path while the directory is known), loaded on the first
// call of one of its functions, and each function is looked up by name then.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/windows/calls.h"

namespace tavrin::win {

// UTF-16 units of the buffer given to GetSystemDirectoryW; a longer
// directory is not used.
inline constexpr std::uint32_t kSystemDirectoryUnits = 300;

class SystemLibraries {
public:
    // Uses only the loader entries (GetSystemDirectoryW, LoadLibraryExW,
    // GetProcAddress, FormatMessageW) of the table.
    explicit SystemLibraries(Calls& loader) : loader_(loader) {}

    // The system directory, when Windows gave one shorter than 300 units.
    // Asked for on the first call only; concurrent first calls wait for it.
    const std::optional<std::u16string>& systemDirectory();

    // The name a system library is loaded by: the system directory joined
    // with the file name, or the bare file name when there is no directory.
    std::u16string sysDLL(std::u16string_view file);

    // The address of a run-time function, loading its library first when
    // needed. Found addresses are kept; a failure is tried again on the next
    // call. The failure is the loader's description.
    Result<void*> proc(Proc p);

private:
    Calls& loader_;
    std::once_flag dirOnce_;
    std::optional<std::u16string> dir_;
    std::mutex mu_;
    std::array<ModuleHandle, static_cast<std::size_t>(Lib::count)> modules_{};
    std::array<void*, static_cast<std::size_t>(Proc::count)> procs_{};
};

// The process's loader, the one the system table (systemCalls) uses.
// Defined only in the Windows build.
SystemLibraries& systemLibraries();

// A run-time function of the process's loader as a pointer of type Fn;
// null when it cannot be found (the loader's description is dropped).
template <class Fn>
Fn systemFunction(Proc p) {
    Result<void*> found = systemLibraries().proc(p);
    return found ? reinterpret_cast<Fn>(*found) : nullptr;
}

}  // namespace tavrin::win
