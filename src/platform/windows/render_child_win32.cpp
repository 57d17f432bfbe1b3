/*
 * Draws one PDF page in a second process of the same program and brings the pixels back over two
 * pipes. The host builds the job, the pipes and a suspended child, puts the child under the job's
 * limits before letting it run, then writes and reads on two threads while it waits on the
 * process. The child reads the whole request, draws the page and writes one answer. Both sides
 * rely on the same little-endian layout, so a field changed on one side must change on the other.
 * Exit code 0 means an answer was written, even one that reports a failure.
 */
#include "platform/windows/renderchild.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/limits.h"
#include "common/text.h"
#include "platform/windows/calls.h"
#include "platform/windows/render.h"
#include "platform/windows/utf16.h"

namespace tavrin::win {

namespace {

// Request: page index, width, PDF size, PDF. Answer: 1, width, height, RGBA
// rows; or 0, text size, 0, the failure's text.
constexpr std::size_t kRequestHeader = 16;
// One kind byte and two 32-bit numbers: 1 + 4 + 4.
constexpr std::size_t kAnswerHeader = 9;
// The child draws with the system's two 60-second waits (opening, drawing);
// past both, and a margin for starting, it is ended.
constexpr DWORD kChildDeadlineMs = (2 * limits::kRendererAsyncWaitSeconds + 15) * 1000;

// Lowest byte first, whatever the machine: 258 becomes 02 01 00 00.
void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller makes sure that at + n lies within bytes. Going through unsigned char keeps a byte of
// 0x80 or more from spreading its sign over the higher bits.
std::uint64_t getLE(std::string_view bytes, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

// Owns one handle; null and INVALID_HANDLE_VALUE both count as empty. put() overwrites without
// closing, so it is for an empty holder.
class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    HANDLE* put() { return &h_; }
    void reset() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_;
};

// WriteFile takes a 32-bit count and may write less than asked, hence pieces of at most 1 GiB and
// a loop. A write that makes no progress counts as failure, or the loop would not end.
bool writeAll(HANDLE h, const char* data, std::size_t n) {
    while (n > 0) {
        DWORD done = 0;
        const DWORD chunk = n < (1u << 30) ? static_cast<DWORD>(n) : (1u << 30);
        if (!WriteFile(h, data, chunk, &done, nullptr) || done == 0) return false;
        data += done;
        n -= done;
    }
    return true;
}

// Reads until the end of the pipe or `limit` bytes; false past the limit.
bool readAll(HANDLE h, std::string& out, std::size_t limit) {
    char buf[1 << 16];
    while (true) {
        DWORD got = 0;
        // A pipe whose writer has closed makes ReadFile fail, so failure is taken as the normal
        // end. Callers find a cut-off message by comparing sizes.
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr) || got == 0) return true;
        if (out.size() + got > limit) return false;
        out.append(buf, got);
    }
}

// The unused third field keeps the header at 9 bytes: "abc" gives 00, 03 00 00 00, 00 00 00 00,
// then the text, 12 bytes in all.
std::string failureAnswer(const std::string& text) {
    std::string out(1, '\0');
    putU32(out, static_cast<std::uint32_t>(text.size()));
    putU32(out, 0);
    return out + text;
}

// Call it straight after the failing call, since another system call may replace the last error.
Error systemFailure(const char* what) {
    const DWORD code = GetLastError();
    return Error(strprintf("%s (0x%08X)", what, static_cast<unsigned>(code)));
}

// The program's own path, to start it again as the child.
Result<std::wstring> ownPath() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return systemFailure("não foi possível localizar o próprio programa");
        // A path that does not fit comes back cut, with n equal to the buffer size; the buffer
        // then doubles, from 260 to 520 units and on.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// A job that caps the child's memory and ends it when the host's handle to
// the job closes, whichever way the host ends.
Result<HANDLE> makeJob(std::size_t pdfSize) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return systemFailure("não foi possível preparar o renderizador");
    // The variable shares the namespace's name; before :: the compiler ignores variables, so
    // limits::kRendererMemory still finds the constant.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    // The renderer's own allowance, and the PDF's copies (request, stream).
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(limits::kRendererMemory + 2 * static_cast<std::uint64_t>(pdfSize));
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        // CloseHandle may change the last error, so it is saved and put back for systemFailure.
        const DWORD code = GetLastError();
        CloseHandle(job);
        SetLastError(code);
        return systemFailure("não foi possível limitar o renderizador");
    }
    // A bare handle: the caller owns it and must close it.
    return job;
}

}  // namespace

int renderChildMain() {
    // A crash of the system's renderer ends this process quietly, without a
    // dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);

    std::string request;
    if (!readAll(in, request, kRequestHeader + limits::kMaxPDF) || request.size() < kRequestHeader) return 2;
    const int pageIndex = static_cast<std::int32_t>(getLE(request, 0, 4));
    const int width = static_cast<std::int32_t>(getLE(request, 4, 4));
    const std::uint64_t size = getLE(request, 8, 8);
    // A request cut short by a vanished host looks like a normal end to readAll; the announced
    // size exposes it.
    if (size != request.size() - kRequestHeader) return 2;
    const std::string_view pdf = std::string_view(request).substr(kRequestHeader);

    Result<Image> image = platformRenderPage(systemCalls(), systemClock(), pdf, pageIndex, width);
    if (!image) {
        const std::string answer = failureAnswer(image.error().text());
        return writeAll(out, answer.data(), answer.size()) ? 0 : 2;
    }
    std::string header(1, '\1');
    putU32(header, static_cast<std::uint32_t>(image->width));
    putU32(header, static_cast<std::uint32_t>(image->height));
    const bool sent = writeAll(out, header.data(), header.size()) &&
                      writeAll(out, reinterpret_cast<const char*>(image->pixels.data()), image->pixels.size());
    return sent ? 0 : 2;
}

Result<Image> renderInChild(std::string_view pdf, int pageIndex, int width) {
    Result<std::wstring> self = ownPath();
    if (!self) return self.error();
    Result<HANDLE> madeJob = makeJob(pdf.size());
    if (!madeJob) return madeJob.error();
    // Must stay open until the child is done, because closing the job's last handle kills it.
    Handle job(*madeJob);

    // Pipes whose child ends alone are inherited, and only by this child.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle childIn, toChild, fromChild, childOut;
    if (!CreatePipe(childIn.put(), toChild.put(), &inherit, 1 << 20) ||
        !CreatePipe(fromChild.put(), childOut.put(), &inherit, 1 << 20)) {
        return systemFailure("não foi possível preparar o renderizador");
    }
    // CreatePipe made both ends inheritable. A child holding a copy of toChild would keep its own
    // input from ever ending.
    SetHandleInformation(toChild.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromChild.get(), HANDLE_FLAG_INHERIT, 0);

    // The attribute list keeps a pointer to this array, so it must live until the list is deleted.
    HANDLE inherited[2] = {childIn.get(), childOut.get()};
    SIZE_T attrSize = 0;
    // This first call is expected to fail; it only reports the size needed.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<std::uint8_t> attrBuf(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) ||
        !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr)) {
        return systemFailure("não foi possível preparar o renderizador");
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childIn.get();
    startup.StartupInfo.hStdOutput = childOut.get();
    startup.StartupInfo.hStdError = childOut.get();
    startup.lpAttributeList = attrs;

    // CreateProcessW may modify the command line, so it needs a writable buffer. The quotes hold a
    // path with spaces together.
    std::wstring commandLine = L"\"" + *self + L"\" " + kRenderChildWord;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(self->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                        nullptr, &startup.StartupInfo, &info);
    DeleteProcThreadAttributeList(attrs);
    if (!started) return systemFailure("não foi possível iniciar o renderizador");
    Handle process(info.hProcess), thread(info.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        // Still suspended and outside the job, the child would otherwise stay behind forever.
        TerminateProcess(process.get(), 1);
        return systemFailure("não foi possível limitar o renderizador");
    }
    ResumeThread(thread.get());
    // With the host's copies closed, the child's exit ends the reader's pipe and makes a blocked
    // write fail. Kept open, they would leave the joins below waiting.
    childIn.reset();
    childOut.reset();

    // The request is written and the answer read on threads of their own
    // while this one watches the clock: a child that stops reading or never
    // answers is ended at the deadline, which ends both threads' waits.
    std::string answer;
    std::atomic<bool> withinLimit = true;
    const std::size_t limit = kAnswerHeader + static_cast<std::size_t>(limits::kMaxImagePixels) * 4;
    std::thread reader([&] {
        if (!readAll(fromChild.get(), answer, limit)) {
            withinLimit = false;
            // Nobody drains the pipe any more, so the child could block on its write until the
            // deadline.
            TerminateProcess(process.get(), 1);
        }
    });
    std::thread writer([&] {
        std::string header;
        putU32(header, static_cast<std::uint32_t>(pageIndex));
        putU32(header, static_cast<std::uint32_t>(width));
        // The 64-bit size goes as two halves, low first, which the child reads back as one number.
        putU32(header, static_cast<std::uint32_t>(pdf.size() & 0xFFFFFFFFu));
        putU32(header, static_cast<std::uint32_t>(static_cast<std::uint64_t>(pdf.size()) >> 32));
        // A child that stops reading has ended; its exit code tells why.
        [[maybe_unused]] const bool sent =
            writeAll(toChild.get(), header.data(), header.size()) && writeAll(toChild.get(), pdf.data(), pdf.size());
        // The child reads until its input ends, so it starts drawing only after this close.
        toChild.reset();
    });

    const bool finished = WaitForSingleObject(process.get(), kChildDeadlineMs) == WAIT_OBJECT_0;
    if (!finished) TerminateProcess(process.get(), 1);
    // TerminateProcess returns before the process is gone; the exit code is final only after this
    // wait.
    WaitForSingleObject(process.get(), INFINITE);
    writer.join();
    reader.join();
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);

    // A child ended by the host also leaves a nonzero code, so the two specific causes are tested
    // before the general one.
    if (!finished) return Error("tempo esgotado no renderizador");
    if (!withinLimit) return Error("o renderizador devolveu uma imagem grande demais");
    if (code != 0 || answer.size() < kAnswerHeader) {
        return Error(strprintf("o renderizador terminou de forma inesperada (0x%08X)", static_cast<unsigned>(code)));
    }
    const std::uint64_t a = getLE(answer, 1, 4), b = getLE(answer, 5, 4);
    const std::string_view payload = std::string_view(answer).substr(kAnswerHeader);
    if (answer[0] == '\0') {
        if (payload.size() != a) return Error("resposta inválida do renderizador");
        return Error(std::string(payload));
    }
    // Two 32-bit factors cannot overflow 64 bits, and a * b * 4 is computed only once a * b is
    // bounded. An 800 by 600 picture must bring exactly 1,920,000 bytes.
    if (a == 0 || b == 0 || a * b > static_cast<std::uint64_t>(limits::kMaxImagePixels) || payload.size() != a * b * 4) {
        return Error("resposta inválida do renderizador");
    }
    Image image;
    image.width = static_cast<int>(a);
    image.height = static_cast<int>(b);
    image.pixels.assign(payload.begin(), payload.end());
    return image;
}

}  // namespace tavrin::win
