#include "platform/log_file.h"

#include "platform/wide_text.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <windows.h>
#include <shlobj.h>

namespace platform::logfile {

std::string defaultPath()
{
    // The profile's own folder, wherever IT has redirected it.
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    std::string path;
    if (SUCCEEDED(result) && folder != nullptr)
        path = toUtf8(folder) + "\\Valmora\\Module_Valmora.log";
    CoTaskMemFree(folder);
    return path;
}

std::string timestamp()
{
    SYSTEMTIME local{};
    GetLocalTime(&local);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", local.wYear, local.wMonth, local.wDay,
                  local.wHour, local.wMinute, local.wSecond, local.wMilliseconds);
    return text;
}

unsigned long processId() noexcept
{
    return GetCurrentProcessId();
}

Appender::~Appender()
{
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
}

bool Appender::open(const std::string &path, std::uint64_t rotateBytes)
{
    const std::wstring file = toSystemPath(toWide(path));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    WIN32_FILE_ATTRIBUTE_DATA existing{};
    if (GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &existing)) {
        const std::uint64_t size = (std::uint64_t{existing.nFileSizeHigh} << 32) | existing.nFileSizeLow;
        if (size > rotateBytes) // another run may have done it meanwhile, or hold the old one
            MoveFileExW(file.c_str(), (file + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    // Every write goes to the end of the file (offset 0xFFFFFFFF'FFFFFFFF, as with
    // FILE_APPEND_DATA alone): each lands whole at the end, whoever else appends. Read and
    // write data too, for the last byte and to take back a line the disk took in part.
    // Shared for delete too, so that another run can move it aside.
    HANDLE handle = CreateFileW(file.c_str(), FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    handle_ = handle;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle, &size) && size.QuadPart > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(size.QuadPart - 1);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        char last = '\n';
        DWORD read = 0;
        startOnNewLine_ = ReadFile(handle, &last, 1, &read, &at) && read == 1 && last != '\n';
    }
    return true;
}

bool Appender::append(std::string_view line)
{
    if (handle_ == nullptr)
        return false;
    const HANDLE handle = static_cast<HANDLE>(handle_);
    std::string text;
    text.reserve(line.size() + 1);
    if (startOnNewLine_)
        text += '\n';
    text += line;
    LARGE_INTEGER before{};
    if (!GetFileSizeEx(handle, &before))
        return false;
    OVERLAPPED atTheEnd{};
    atTheEnd.Offset = 0xFFFFFFFF;
    atTheEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    if (WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, &atTheEnd) && written == text.size()) {
        startOnNewLine_ = false;
        return true;
    }
    // Part of the line went in: the file is put back as it was, unless another run
    // appended after it (then the next run starts on a line of its own).
    LARGE_INTEGER after{};
    if (GetFileSizeEx(handle, &after) && after.QuadPart > before.QuadPart
        && after.QuadPart - before.QuadPart <= static_cast<LONGLONG>(text.size())) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile = before;
        SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end);
    }
    return false;
}

} // namespace platform::logfile
