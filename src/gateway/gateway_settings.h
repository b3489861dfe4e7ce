// The settings the gateway's core reads at the moment it needs them. The window answers from its
// controls, so that a change the operator makes counts at once; the service answers from the
// settings file it read at start.
#pragma once

#include <string>

namespace gateway {

// The DC-09 input's settings (the settings file's group [DC09]) as stored; an empty text is an
// absent value.
struct Dc09Settings {
  std::string port;      // Port: TCP and UDP; absent or 0: DC-09 off
  std::string address;   // Address: absent: the Contact ID server's address
  std::string accounts;  // Accounts: the accounts file's path, resolved by the front end
  std::string unlisted;  // UnlistedAccounts: "accept" (also when absent) or "refuse"
};

class GatewaySettings {
 public:
  virtual ~GatewaySettings() = default;
  // The console port's name (cbPort's text); empty when none is chosen.
  virtual std::string ConsolePort() = 0;
  // The console port's rate as a position in kBaudRates (cbBaudRate's index; -1: none).
  virtual int ConsoleBaudPosition() = 0;
  // Whether the reserve channel is in use (sCheck_UseCsdComPort).
  virtual bool UseReserve() = 0;
  // The reserve port's name (sComboBox_PortCSD's text).
  virtual std::string ReservePort() = 0;
  // The listening address as typed (AdvMaskEdit_IP_ADR).
  virtual std::string ListenAddress() = 0;
  // The listening TCP port as typed (AdvEdit_PortServer).
  virtual std::string ListenPort() = 0;
  // Whether link tests are switched on (sCheckHeartEn).
  virtual bool LinkTestsOn() = 0;
  // The link-test period in milliseconds as typed (AdvEditPerHeart).
  virtual std::string LinkTestPeriod() = 0;
  // The DC-09 input's settings.
  virtual Dc09Settings Dc09() = 0;
};

}  // namespace gateway
