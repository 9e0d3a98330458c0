#include "zrpal/security/logon.hpp"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "security/logon_token.hpp"
#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"

namespace {

std::atomic<const char*> configuration_directory{nullptr};

// Frees the replies of a conversation, overwriting every answer first: they may hold the password.
void drop_replies(pam_response* replies, int count) noexcept
{
    for (int i = 0; i < count; ++i) {
        if (replies[i].resp != nullptr) {
            ::explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
            std::free(replies[i].resp);
        }
    }
    std::free(replies);
}

// Answers every prompt without echo with a copy of the password (PAM takes the copies, and Linux-PAM
// overwrites them when it frees them), lets information and error texts pass, and refuses
// everything else: a logon asks for nothing but the password.
int converse(int count, const pam_message** messages, pam_response** answers, void* password) noexcept
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG || messages == nullptr || answers == nullptr)
        return PAM_CONV_ERR;
    // Refused before anything is copied.
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        if (style != PAM_PROMPT_ECHO_OFF && style != PAM_ERROR_MSG && style != PAM_TEXT_INFO)
            return PAM_CONV_ERR;
    }
    auto* replies =
        static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (replies == nullptr)
        return PAM_BUF_ERR;
    const char* text       = static_cast<const char*>(password);
    const std::size_t size = std::strlen(text) + 1;
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style != PAM_PROMPT_ECHO_OFF)
            continue;
        replies[i].resp = static_cast<char*>(std::malloc(size));
        if (replies[i].resp == nullptr) {
            drop_replies(replies, count);
            return PAM_BUF_ERR;
        }
        std::memcpy(replies[i].resp, text, size);
    }
    *answers = replies;
    return PAM_SUCCESS;
}

DWORD error_of(int pam_result) noexcept
{
    switch (pam_result) {
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_CRED_INSUFFICIENT:
    case PAM_MAXTRIES:
        return ERROR_LOGON_FAILURE;
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_AUTHTOK_EXPIRED:
    case PAM_CRED_EXPIRED:
        return ERROR_PASSWORD_EXPIRED;
    case PAM_ACCT_EXPIRED:
        return ERROR_ACCOUNT_DISABLED;
    case PAM_BUF_ERR:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// Authenticates `user` and checks the account; PAM's result, and in `authenticated_user` the name
// that PAM settled on (a module may map the name it was given).
int ask_pam(const char* user, const char* password, std::string& authenticated_user)
{
    const pam_conv conversation{converse, const_cast<char*>(password)};
    pam_handle_t* pam = nullptr;
    int result        = ::pam_start_confdir(zrpal::logon_service_name, user, &conversation,
                                            configuration_directory.load(std::memory_order_acquire), &pam);
    if (result != PAM_SUCCESS)
        return result;
    // No answer is shown or asked beyond the password; an account without a password is refused,
    // never let in whatever password was given.
    const int flags = PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK;
    result          = ::pam_authenticate(pam, flags);
    if (result == PAM_SUCCESS)
        result = ::pam_acct_mgmt(pam, flags);
    if (result == PAM_SUCCESS) {
        const void* name = nullptr;
        result           = ::pam_get_item(pam, PAM_USER, &name);
        if (result == PAM_SUCCESS && name != nullptr)
            authenticated_user = static_cast<const char*>(name);
        else if (result == PAM_SUCCESS)
            result = PAM_USER_UNKNOWN;
    }
    ::pam_end(pam, result);
    return result;
}

// The account of `user` in the user database. False with ERROR_LOGON_FAILURE when there is none.
bool find_account(const std::string& user, zrpal::detail::logon_account& account)
{
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    int result;
    while ((result = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (result != 0 || found == nullptr) {
        SetLastError(result == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_LOGON_FAILURE);
        return false;
    }
    account.uid = found->pw_uid;
    account.gid = found->pw_gid;
    std::vector<gid_t> groups(16);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        // `count` now holds the number needed (older C libraries only say "more").
        groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                      : groups.size() * 2);
        count = static_cast<int>(groups.size());
    }
    account.groups.assign(groups.begin(), groups.begin() + count);
    return true;
}

} // namespace

namespace zrpal {

void set_logon_configuration_directory(const char* directory) noexcept
{
    configuration_directory.store(directory, std::memory_order_release);
}

} // namespace zrpal

BOOL LogonUserA(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD logon_type, DWORD provider,
                PHANDLE token) noexcept
{
    if (user == nullptr || password == nullptr || token == nullptr ||
        logon_type != LOGON32_LOGON_INTERACTIVE || provider != LOGON32_PROVIDER_DEFAULT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only root can start a process under another account; PAM is not asked for nothing.
    if (::geteuid() != 0) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    try {
        std::string name = user;
        if (domain != nullptr && domain[0] != '\0' && std::strcmp(domain, ".") != 0)
            name.append("@").append(domain);
        std::string authenticated;
        const int result = ask_pam(name.c_str(), password, authenticated);
        if (result != PAM_SUCCESS) {
            SetLastError(error_of(result));
            return FALSE;
        }
        zrpal::detail::logon_account account;
        if (!find_account(authenticated, account))
            return FALSE;
        const HANDLE created = zrpal::detail::create_logon_token(account);
        if (created == INVALID_HANDLE_VALUE)
            return FALSE;
        *token = created;
        return TRUE;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}
