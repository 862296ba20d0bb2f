// language.cpp - the device's user-interface language: POCKETPC_UILANG, else the host's locale.
#include "device.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace host {
namespace {

struct LocaleLanguage {
    const char* language;
    const char* country; // nullptr: any other country, and none
    LANGID id;
};

// Language identifiers of the usual host locales; a known language in an unlisted country takes
// its primary form.
const LocaleLanguage localeLanguages[] = {
    {"fr", "FR", 0x040C},    {"fr", "BE", 0x080C},    {"fr", "CA", 0x0C0C},
    {"fr", "CH", 0x100C},    {"fr", "LU", 0x140C},    {"fr", "MC", 0x180C},
    {"fr", nullptr, 0x040C}, {"en", "US", 0x0409},    {"en", "GB", 0x0809},
    {"en", "AU", 0x0C09},    {"en", "CA", 0x1009},    {"en", "NZ", 0x1409},
    {"en", "IE", 0x1809},    {"en", nullptr, 0x0409}, {"de", "DE", 0x0407},
    {"de", "CH", 0x0807},    {"de", "AT", 0x0C07},    {"de", "LU", 0x1007},
    {"de", nullptr, 0x0407}, {"es", "ES", 0x0C0A},    {"es", "MX", 0x080A},
    {"es", nullptr, 0x0C0A}, {"it", "IT", 0x0410},    {"it", "CH", 0x0810},
    {"it", nullptr, 0x0410}, {"nl", "NL", 0x0413},    {"nl", "BE", 0x0813},
    {"nl", nullptr, 0x0413}, {"pt", "BR", 0x0416},    {"pt", "PT", 0x0816},
    {"pt", nullptr, 0x0816}, {"da", nullptr, 0x0406}, {"fi", nullptr, 0x040B},
    {"sv", nullptr, 0x041D}, {"nb", nullptr, 0x0414}, {"no", nullptr, 0x0414},
    {"pl", nullptr, 0x0415}, {"ru", nullptr, 0x0419}, {"ja", nullptr, 0x0411},
    {"ko", nullptr, 0x0412}, {"zh", "TW", 0x0404},    {"zh", nullptr, 0x0804},
};

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

LANGID fromLocale(const std::string& locale) {
    // "ll_CC.charset@modifier"
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    std::string language = lowerAscii(name.substr(0, name.find('_')));
    std::string country;
    if (auto underscore = name.find('_'); underscore != name.npos) {
        country = name.substr(underscore + 1);
        for (char& c : country) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    for (const auto& entry : localeLanguages) {
        if (language == entry.language && (!entry.country || country == entry.country)) {
            return entry.id;
        }
    }
    return 0x0409;
}

} // namespace
} // namespace host

// POCKETPC_UILANG ("0x040C" or decimal) names the device's language; otherwise it follows the
// host locale (LC_ALL, then LC_MESSAGES, then LANG), English (United States) by default.
LANGID GetUserDefaultUILanguage() {
    if (const char* text = std::getenv("POCKETPC_UILANG"); text && *text) {
        char* end = nullptr;
        unsigned long value = std::strtoul(text, &end, 0);
        if (end && !*end && value > 0 && value <= 0xFFFF) {
            return static_cast<LANGID>(value);
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* locale = std::getenv(variable); locale && *locale) {
            return host::fromLocale(locale);
        }
    }
    return 0x0409;
}
