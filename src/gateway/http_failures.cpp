/*
 * Turns a request that went wrong into what Get throws: RequestCancelled on a cancel, otherwise a
 * ModuleError carrying a French sentence and libcurl's detail. After the transfer, Get calls
 * throwStopped when a cancel or time limit stopped it, then throwTransferError for a libcurl
 * failure code, then checkStatus for an HTTP status of 400 or more. closeRecord uses firedLimit
 * for the support log. Both throwTransferError and checkStatus pass proxy refusals to
 * throwProxyRefusal, which reads the proxy's own Proxy-Authenticate headers back from the easy
 * handle.
 */
#include "gateway/http_client.h"

#include "platform/module_error.h"
#include "platform/text.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

// How a request that failed is told to the user: one French sentence per cause, naming
// the host (or the proxy), never the address with its query string.
namespace gateway {
namespace {

// "60 s", "2 min": a time limit as the user reads it.
std::string duration(std::chrono::milliseconds limit)
{
    // Truncates to whole seconds, then prefers minutes when they divide evenly: 120000 ms gives "2
    // min", 90000 ms gives "90 s", and anything under a second gives "0 s".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (seconds >= 60 && seconds % 60 == 0)
        return std::to_string(seconds / 60) + " min";
    return std::to_string(seconds) + " s";
}

long infoLong(CURL *handle, CURLINFO info)
{
    // A value libcurl cannot give reads as 0, so a missing status passes checkStatus's "below 400"
    // test and a missing CONNECT code passes the ">= 300" test.
    long value = 0;
    if (curl_easy_getinfo(handle, info, &value) != CURLE_OK)
        return 0;
    return value;
}

curl_off_t infoOffset(CURL *handle, CURLINFO info)
{
    curl_off_t value = 0;
    if (curl_easy_getinfo(handle, info, &value) != CURLE_OK)
        return 0;
    return value;
}

} // namespace

// The methods a proxy's 407 asked for (the first word of each Proxy-Authenticate), a few
// and short: they are a proxy's words.
std::string HttpClient::proxyAuthMethods() const
{
    // At most four headers and 32 bytes per method keep a proxy's text short in the message.
    constexpr std::size_t kMaxMethods = 4;
    constexpr std::size_t kMaxMethodBytes = 32;
    std::string methods;
    for (std::size_t i = 0; i < kMaxMethods; ++i) {
        curl_header *header = nullptr;
        // Index -1 asks for the last request after redirects; the origin mask takes headers from a
        // CONNECT reply as well as ordinary ones, since a proxy answers a tunnel there.
        if (curl_easy_header(handle_.get(), "Proxy-Authenticate", i, CURLH_CONNECT | CURLH_HEADER, -1, &header)
                != CURLHE_OK
            || header == nullptr)
            break;
        std::string_view value(header->value);
        // A value of blanks only makes find_first_not_of return npos; the min clamps it to the
        // size, leaving the value empty.
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        // The method runs up to the first blank or comma, capped at 32 bytes: "Negotiate abc"
        // gives "Negotiate", and a value with no separator is cut at 32.
        const std::string_view method = value.substr(0, std::min(value.find_first_of(" \t,"), kMaxMethodBytes));
        if (!method.empty())
            methods += (methods.empty() ? "" : ", ") + platform::decodeWithCharset(std::string(method), {});
        // amount is how many Proxy-Authenticate headers that reply held, so the loop stops at the
        // last one rather than asking past it.
        if (i + 1 >= header->amount)
            break;
    }
    return methods;
}

void HttpClient::throwProxyRefusal(long code, const std::string &host, const std::string &detail) const
{
    const std::string &proxy = proxy_.ProxyServer;
    // A proxy that asks only for methods libcurl does not know: no password can help.
    const std::string schemes = code == 407 ? proxyAuthMethods() : std::string();
    // PROXYAUTH_AVAIL is 0 when none of the offered methods is one libcurl can answer.
    if (!schemes.empty() && infoLong(handle_.get(), CURLINFO_PROXYAUTH_AVAIL) == 0) {
        throw ModuleError("Le proxy " + proxy + " demande une méthode d'authentification que le module ne sait pas "
                              "utiliser (" + schemes + "). Demandez à votre service informatique d'autoriser l'accès "
                              "au serveur " + host + " ou une authentification Basic, Digest, NTLM ou Negotiate.",
                          detail, {schemes, host});
    }
    // tinyproxy and others answer a refused CONNECT with 401 rather than 407.
    if (code == 407 || code == 401)
        throw ModuleError("Le proxy " + proxy + " refuse l'accès : identifiants refusés ou absents (réponse "
                              + std::to_string(code) + ").",
                          detail);
    // Any other refusal, for example a 403 to CONNECT, names only the proxy and its code.
    throw ModuleError("Le proxy " + proxy + " a refusé la connexion (réponse " + std::to_string(code) + ").", detail);
}

std::string HttpClient::firedLimit(CURLcode code) const
{
    // Stop reasons come first: they explain an aborted transfer better than its libcurl code, and
    // a cancel records no limit.
    if (stop_ == Stop::Stalled)
        return "aucune donnée depuis " + duration(limits_.stallTimeout);
    if (stop_ == Stop::TooLong)
        return "réponse complète en " + duration(limits_.overallTimeout);
    if (stop_ != Stop::None)
        return {};
    // Mirrors throwTransferError: "out of memory" before any body byte means a refused header
    // line.
    if (headersTooLong_ || (code == CURLE_OUT_OF_MEMORY && body_.empty()))
        return "en-têtes trop longs";
    // Megabytes by shift: the 4 MiB document limit reads "4 Mio", the quote's default "256 Mio".
    if (bodyTooLarge_ || code == CURLE_FILESIZE_EXCEEDED)
        return "réponse de " + std::to_string(limits_.maxBodyBytes >> 20) + " Mio";
    // Only the connect time-out is libcurl's own; stall and overall limits show up as stop_ above.
    if (code == CURLE_OPERATION_TIMEDOUT)
        return "connexion en " + duration(limits_.connectTimeout);
    return {};
}

void HttpClient::checkStatus(const std::string &host) const
{
    // Reads the last reply after redirects; 0 when no reply came.
    const long status = infoLong(handle_.get(), CURLINFO_RESPONSE_CODE);
    if (status < 400)
        return;
    // A 407 counts as the proxy's only when a proxy is set; without one it is reported as the
    // server's.
    if (status == 407 && !proxy_.ProxyServer.empty())
        throwProxyRefusal(status, host, statusLine_);
    // With no status line captured, "HTTP 404" and the like stands in.
    const std::string line = statusLine_.empty() ? "HTTP " + std::to_string(status) : statusLine_;
    throw ModuleError("Le serveur " + host + " a répondu : " + line, line, {host, line});
}

void HttpClient::throwStopped(const std::string &host) const
{
    switch (stop_) {
    case Stop::Cancelled:
        throw RequestCancelled();
    case Stop::Stalled:
        throw ModuleError("Le serveur " + host + " ne répond plus : aucune donnée reçue depuis "
                              + duration(limits_.stallTimeout) + ".",
                          {}, {host});
    case Stop::TooLong:
        throw ModuleError("Le serveur " + host + " n'a pas envoyé sa réponse complète en "
                              + duration(limits_.overallTimeout) + ".",
                          {}, {host});
    case Stop::None:
        break;
    }
    // Reached only with Stop::None, which Get does not pass here.
    throw std::logic_error("no stop reason");
}

void HttpClient::throwTransferError(CURLcode code, const std::string &host) const
{
    CURL *h = handle_.get();
    const std::string detail = errorBuffer_[0] != '\0' ? std::string(errorBuffer_.data()) : curl_easy_strerror(code);
    const bool viaProxy = !proxy_.ProxyServer.empty();
    const std::string &proxy = proxy_.ProxyServer;

    // A CONNECT answer of 300 or more means the proxy refused the tunnel; it is checked before the
    // libcurl code so that the proxy gets the blame.
    const long connectCode = infoLong(h, CURLINFO_HTTP_CONNECTCODE);
    if (viaProxy && connectCode >= 300)
        throwProxyRefusal(connectCode, host, detail);

    // libcurl refuses a header line over 100 KB as if memory had run out: before any
    // byte of the body, that is what "out of memory" means.
    const bool headerRefused = code == CURLE_OUT_OF_MEMORY && body_.empty();
    // onHeader returned 0 for an encoding it did not offer, which libcurl reports as a failed
    // write; this check comes first so that it is not read as a generic write error.
    if (!unofferedEncoding_.empty())
        throw ModuleError("Réponse du serveur " + host + " illisible : compression « " + unofferedEncoding_
                              + " » non demandée.",
                          detail, {host, unofferedEncoding_});
    if (headersTooLong_ || headerRefused)
        throw ModuleError("Réponse du serveur " + host + " invalide : en-têtes trop longs.", detail, {host});
    // The system's words for a reset: "Connection reset by peer", "Connection was reset".
    const bool reset = detail.find("reset") != std::string::npos;
    if (reset && (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR))
        throw ModuleError("Échec de la communication avec le serveur " + host
                              + " : connexion interrompue par le serveur.",
                          detail, {host});

    std::string message;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        message = "Proxy " + proxy + " introuvable : le nom d'hôte est inconnu.";
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        message = "Serveur " + host + " introuvable : le nom d'hôte est inconnu.";
        break;
    case CURLE_COULDNT_CONNECT:
        message = viaProxy ? "Connexion impossible au proxy " + proxy + "."
                           : "Connexion impossible au serveur " + host + " : connexion refusée ou réseau indisponible.";
        break;
    case CURLE_OPERATION_TIMEDOUT: {
        // Set-up ends with the TLS handshake on https, with the TCP connection on http.
        // Only the set-up has a libcurl time-out; the others are ours (throwStopped).
        const bool proxySilent = viaProxy && infoOffset(h, CURLINFO_CONNECT_TIME_T) == 0;
        message = (proxySilent ? "Le proxy " + proxy : "Le serveur " + host)
                + " ne répond pas : connexion impossible en " + duration(limits_.connectTimeout) + ".";
        break;
    }
    case CURLE_PEER_FAILED_VERIFICATION:
        message = "Connexion sécurisée refusée avec " + host
                + " : le certificat du serveur n'est pas reconnu ou ne correspond pas à son nom.";
        break;
    case CURLE_SSL_CONNECT_ERROR:
        message = "Connexion sécurisée impossible avec " + host + " : la négociation TLS a échoué.";
        break;
    case CURLE_SSL_CACERT_BADFILE:
        message = "Connexion sécurisée impossible : les certificats de confiance sont illisibles.";
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        message = "Trop de redirections depuis le serveur " + host + ".";
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
        message = "Adresse refusée : le serveur " + host
                + " renvoie vers une adresse qui n'est ni http ni https.";
        break;
    case CURLE_PARTIAL_FILE:
        message = "Réponse incomplète du serveur " + host + " : la connexion a été coupée avant la fin.";
        break;
    case CURLE_GOT_NOTHING:
        message = "Le serveur " + host + " a fermé la connexion sans répondre.";
        break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        message = "La connexion avec le serveur " + host + " a été interrompue.";
        break;
    case CURLE_BAD_CONTENT_ENCODING:
        message = "Réponse du serveur " + host + " illisible : les données compressées sont abîmées.";
        break;
    case CURLE_WEIRD_SERVER_REPLY:
        message = "Réponse illisible du serveur " + host + " : ce n'est pas une réponse HTTP.";
        break;
    case CURLE_FILESIZE_EXCEEDED:
        message = "Réponse du serveur " + host + " trop volumineuse (plus de "
                + std::to_string(limits_.maxBodyBytes >> 20) + " Mio).";
        break;
    case CURLE_WRITE_ERROR:
        // onBody returns 0 at the size limit, which libcurl reports as a write error; any other
        // write error takes the generic message.
        if (bodyTooLarge_) {
            message = "Réponse du serveur " + host + " trop volumineuse (plus de "
                    + std::to_string(limits_.maxBodyBytes >> 20) + " Mio).";
            break;
        }
        [[fallthrough]];
    default:
        // The numeric code is kept in the sentence so that support can tell causes with no message
        // of their own apart.
        message = "Échec de la communication avec le serveur " + host + " (erreur réseau "
                + std::to_string(static_cast<int>(code)) + ").";
        break;
    }
    // detail holds libcurl's own words (error buffer, else curl_easy_strerror) for the support
    // side.
    throw ModuleError(message, detail, {host}); // the host comes from an address
}

} // namespace gateway
