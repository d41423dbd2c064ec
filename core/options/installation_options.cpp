#include "core/options/installation_options.h"

#include "core/options/regional_install_defaults.h"

namespace morvantel::core::options {

InstallationOptions::InstallationOptions()
    : TimeZoneId(RegionalInstallDefaults::DetectIanaTimeZoneId()),
      Locale(RegionalInstallDefaults::DetectLocale()),
      CountryCode(RegionalInstallDefaults::DetectCountryCode()) {}

}  // namespace morvantel::core::options
