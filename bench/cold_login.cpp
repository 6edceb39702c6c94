// The floor of the module's start on a line, as a plain program does it: a cold start,
// the same token request over libcurl (the module's own library and TLS: OpenSSL on
// Linux, Schannel on Windows), then the configurator's address handed to the browser.
//   cold_login <token address>
// The CA file comes from SSL_CERT_FILE, as the module takes it. Exit code 1 on any failure.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char **environ;
#endif

namespace {

std::size_t keep(char *data, std::size_t size, std::size_t count, void *body)
{
    static_cast<std::string *>(body)->append(data, size * count);
    return size * count;
}

std::string between(const std::string &text, const std::string &open, const std::string &close)
{
    const std::size_t start = text.find(open);
    const std::size_t end = start == std::string::npos ? start : text.find(close, start);
    return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

bool openInBrowser(const std::string &url)
{
#ifdef _WIN32
    const std::wstring wide(url.begin(), url.end());
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL))
        > 32;
#else
    pid_t child = 0;
    char *argv[] = {const_cast<char *>("xdg-open"), const_cast<char *>(url.c_str()), nullptr};
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    return waitpid(child, &status, 0) == child;
#endif
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return 1;
    CURL *handle = curl_easy_init();
    if (!handle)
        return 1;
    std::string body;
    curl_easy_setopt(handle, CURLOPT_URL, argv[1]);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    if (const char *authorities = std::getenv("SSL_CERT_FILE"))
        curl_easy_setopt(handle, CURLOPT_CAINFO, authorities);
    const CURLcode code = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    const std::string page = between(body, "<UrlConnexion>", "</UrlConnexion>");
    if (code != CURLE_OK || page.empty() || !openInBrowser(page)) {
        std::fprintf(stderr, "cold_login: %s\n", curl_easy_strerror(code));
        return 1;
    }
    return 0;
}
