/*
 * Resolves a Windows function to its address on first use and hands back the kept address
 * afterwards. A call to proc builds the library's path from the system directory, then, under one
 * mutex, loads the module if its slot is empty and looks the function up.
 */
#include "platform/windows/sysdll.h"

#include "common/text.h"
#include "platform/windows/utf16.h"
#include "platform/windows/winerror.h"

namespace tavrin::win {

const std::optional<std::u16string>& SystemLibraries::systemDirectory() {
    // A failed query counts as done too: dir_ stays empty for good and bare file names are used
    // from then on.
    std::call_once(dirOnce_, [this] {
        std::array<char16_t, kSystemDirectoryUnits> buf{};
        const std::uint32_t n = loader_.GetSystemDirectoryW(buf.data(), kSystemDirectoryUnits);
        // A result of the buffer size or more is the size Windows would need:
        // the path did not fit.
        if (n > 0 && n < kSystemDirectoryUnits) dir_ = std::u16string(buf.data(), n);
    });
    return dir_;
}

std::u16string SystemLibraries::sysDLL(std::u16string_view file) {
    const std::optional<std::u16string>& dir = systemDirectory();
    if (!dir) return std::u16string(file);
    std::u16string name = *dir;
    name += u'\\';
    name += file;
    return name;
}

Result<void*> SystemLibraries::proc(Proc p) {
    const ProcInfo info = procInfo(p);
    const std::u16string name = sysDLL(libFile(info.lib));
    // The mutex is not recursive, so the loader calls made under it must not come back into proc.
    std::lock_guard<std::mutex> lock(mu_);
    void*& found = procs_[static_cast<std::size_t>(p)];
    if (found != nullptr) return found;
    const std::string file = fromUtf16(libFile(info.lib));
    // A loaded module stays in its slot even when the lookup fails, so a retry repeats only the
    // lookup.
    ModuleHandle& module = modules_[static_cast<std::size_t>(info.lib)];
    if (module == nullptr) {
        std::uint32_t err = 0;
        module = loader_.LoadLibraryExW(name.c_str(), err);
        if (module == nullptr) {
            return Error(strprintf("não foi possível carregar %s: %s", file.c_str(), errorText(loader_, err).c_str()));
        }
    }
    std::uint32_t err = 0;
    found = loader_.GetProcAddress(module, info.name, err);
    if (found == nullptr) {
        return Error(strprintf("a função %s não foi encontrada em %s: %s", info.name, file.c_str(),
                               errorText(loader_, err).c_str()));
    }
    return found;
}

}  // namespace tavrin::win
