-- Recovery of TovraHelperService, added to the package after wixl has built it (wixl has no
-- element for these tables). One statement per line; lines that begin with -- are skipped.
-- The SCM restarts the service 5 s after each of its first three failures in a day, and the
-- failure-actions flag makes a stop that the service reports with an error (its port taken)
-- count as a failure too. Event 5: on install and on reinstall. Windows Installer 5.0 applies
-- both tables in MsiConfigureServices, between InstallServices (5800) and StartServices (5900).
CREATE TABLE `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Event` SHORT NOT NULL, `ResetPeriod` LONG, `RebootMessage` CHAR(255) LOCALIZABLE, `Command` CHAR(255) LOCALIZABLE, `Actions` LONGCHAR, `DelayActions` LONGCHAR, `Component_` CHAR(72) NOT NULL PRIMARY KEY `MsiServiceConfigFailureActions`)
INSERT INTO `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions`, `Name`, `Event`, `ResetPeriod`, `Actions`, `DelayActions`, `Component_`) VALUES ('HelperRestart', 'TovraHelperService', 5, 86400, '1[~]1[~]1', '5000[~]5000[~]5000', 'HelperService')
CREATE TABLE `MsiServiceConfig` (`MsiServiceConfig` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Event` SHORT NOT NULL, `ConfigType` LONG NOT NULL, `Argument` LONGCHAR, `Component_` CHAR(72) NOT NULL PRIMARY KEY `MsiServiceConfig`)
-- ConfigType 4: SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, set to true.
INSERT INTO `MsiServiceConfig` (`MsiServiceConfig`, `Name`, `Event`, `ConfigType`, `Argument`, `Component_`) VALUES ('HelperFailureFlag', 'TovraHelperService', 5, 4, '1', 'HelperService')
INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('MsiConfigureServices', 5850)
