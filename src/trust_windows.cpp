// The trust rule on Windows, decided from security descriptors.
#include "trust_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <vector>

namespace listitem::files::trust {

namespace {

Sid well_known(WELL_KNOWN_SID_TYPE type) {
    std::array<unsigned char, SECURITY_MAX_SID_SIZE> bytes{};
    DWORD size = static_cast<DWORD>(bytes.size());
    if (!CreateWellKnownSid(type, nullptr, bytes.data(), &size)) return {};
    return Sid(reinterpret_cast<const char*>(bytes.data()), size);
}

Sid from_text(const wchar_t* text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid)) return {};
    Sid bytes = sid_of(sid);
    LocalFree(sid);
    return bytes;
}

// An ACE's SID that stands for no one of its own in an access check: the
// creator's placeholders (which match no token: the system puts the
// creator in their place when they are handed down), and OWNER RIGHTS,
// which is the owner, judged as the owner.
bool placeholder(const Sid& sid) {
    static const Sid creator_owner = well_known(WinCreatorOwnerSid);
    static const Sid creator_group = well_known(WinCreatorGroupSid);
    static const Sid owner_rights = well_known(WinCreatorOwnerRightsSid);
    return sid == creator_owner || sid == creator_group || sid == owner_rights;
}

// The rights that let their holder add or remove a folder's names, or
// change who may.
constexpr ACCESS_MASK changes_names = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                      DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL;

// Whether the DACL lets a SID other than `me`, the system's and `also`
// change the folder's names. An allow entry of a kind not read here counts
// as one.
bool names_a_writer(PACL dacl, const Sid& me, const Sid& also) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return true;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
            // Both: the header, the mask, the SID.
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            if ((allowed->Mask & changes_names) == 0) continue;
            const Sid sid = sid_of(const_cast<DWORD*>(&allowed->SidStart));
            if (!trusted_owner(sid, me) && !placeholder(sid) && (also.empty() || sid != also))
                return true;
            break;
        }
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
            return true;
        default:
            break;  // denials and audits grant nothing
        }
    }
    return false;
}

}  // namespace

const char* const another_users_link = "a link of another user's in a folder others can write";
const char* const another_users_list =
    "the list file belongs to another user in a folder others can write";

Sid sid_of(PSID sid) {
    if (sid == nullptr || !IsValidSid(sid)) return {};
    return Sid(static_cast<const char*>(sid), GetLengthSid(sid));
}

const Sid& runner() {
    static const Sid me = [] {
        HANDLE token = nullptr;
        Sid user;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> bytes(size);
        if (size != 0 && GetTokenInformation(token, TokenUser, bytes.data(), size, &size))
            user = sid_of(reinterpret_cast<TOKEN_USER*>(bytes.data())->User.Sid);
        CloseHandle(token);
        return user;
    }();
    return me;
}

bool trusted_owner(const Sid& owner, const Sid& me) {
    return !owner.empty() && (owner == me || is_system(owner));
}

bool is_system(const Sid& sid) {
    static const Sid system = well_known(WinLocalSystemSid);
    static const Sid administrators = well_known(WinBuiltinAdministratorsSid);
    static const Sid installer =
        from_text(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
    return !sid.empty() && (sid == system || sid == administrators || sid == installer);
}

FolderTrust trust_of(PSECURITY_DESCRIPTOR folder, const Sid& me) {
    FolderTrust trust;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (folder == nullptr || !GetSecurityDescriptorOwner(folder, &owner, &defaulted)) return trust;
    trust.owner = sid_of(owner);
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(folder, &present, &dacl, &defaulted)) return trust;
    // No DACL at all, or a NULL one: every access is granted to everyone.
    if (!present || dacl == nullptr) return trust;
    trust.others_may_write = !trusted_owner(trust.owner, me) || names_a_writer(dacl, me, {});
    if (trust.others_may_write && !trust.owner.empty() && !names_a_writer(dacl, me, trust.owner))
        trust.team = Team{trust.owner};
    return trust;
}

bool may_follow(const FolderTrust& folder, const Sid& owner, const Sid& me) {
    return !folder.others_may_write || trusted_owner(owner, me);
}

bool may_meet_at_list_name(const FolderTrust& folder, const Sid& owner, const Sid& me) {
    return may_follow(folder, owner, me) || (!owner.empty() && owner == folder.owner);
}

bool may_write_list(const FolderTrust& folder, const Sid& owner, const Sid& me) {
    return !folder.others_may_write || trusted_owner(owner, me) ||
           (folder.team && !owner.empty() && owner == folder.team->owner);
}

bool is_trusted_change(DWORD attributes, const Sid& owner) {
    return (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
           !owner.empty() && owner == runner();
}

namespace {

// The owner and, with `dacl`, the DACL of an open file, as one descriptor
// (LocalFree it); nullptr where it cannot be read.
PSECURITY_DESCRIPTOR descriptor_of(HANDLE file, bool dacl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const SECURITY_INFORMATION wanted =
        OWNER_SECURITY_INFORMATION | (dacl ? DACL_SECURITY_INFORMATION : 0);
    if (GetSecurityInfo(file, SE_FILE_OBJECT, wanted, nullptr, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return nullptr;
    return descriptor;
}

}  // namespace

FolderTrust trust_of(HANDLE folder) {
    PSECURITY_DESCRIPTOR descriptor = descriptor_of(folder, true);
    if (descriptor == nullptr) return {};
    FolderTrust trust = trust_of(descriptor, runner());
    LocalFree(descriptor);
    return trust;
}

Sid owner_of(HANDLE file) {
    PSECURITY_DESCRIPTOR descriptor = descriptor_of(file, false);
    if (descriptor == nullptr) return {};
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    Sid sid = GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ? sid_of(owner) : Sid{};
    LocalFree(descriptor);
    return sid;
}

}  // namespace listitem::files::trust
