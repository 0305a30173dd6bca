// The standard MIB objects the agent answers, by their standard names, so
// that a handler says which object it builds or answers instead of a row of
// numbers. Group prefixes are whole object identifiers as BER content bytes
// (1.3 is 0x2b); entries are the path below their group's subtree row; a
// column is the sub-identifier below its entry. In print/ because the pages
// and the printing core ask printers for the same objects.
#pragma once

// ---- groups -------------------------------------------------------------------

#define MIB_2 0x2b, 6, 1, 2, 1
#define MIB_SYSTEM MIB_2, 1
#define MIB_INTERFACES MIB_2, 2
#define MIB_AT MIB_2, 3
#define MIB_IP MIB_2, 4
#define MIB_ICMP MIB_2, 5
#define MIB_TCP MIB_2, 6
#define MIB_UDP MIB_2, 7
#define MIB_TRANSMISSION MIB_2, 10  // EtherLike-MIB's dot3 lives below it
#define MIB_SNMP MIB_2, 11
#define MIB_HOST_RESOURCES MIB_2, 25
#define MIB_PRINTER MIB_2, 43
#define MIB_ENTERPRISES 0x2b, 6, 1, 4, 1
// The Port Monitor MIB: enterprise 2699 (0x95 0x0b), ppmMIB 1.2, objects 1.
#define MIB_PPM_OBJECTS MIB_ENTERPRISES, 0x95, 0x0b, 1, 2, 1
#define MIB_PPM_GENERAL MIB_PPM_OBJECTS, 1
#define MIB_PPM_PRINTER MIB_PPM_OBJECTS, 2
#define MIB_PPM_PORT MIB_PPM_OBJECTS, 3
#define MIB_PPM_PRINTER_TABLE MIB_PPM_PRINTER, 1
#define MIB_PPM_PORT_TABLE MIB_PPM_PORT, 1

// The printers the Host Resources, Printer and Port Monitor MIB tables
// describe: the first ones of the device's ports.
constexpr int kMibPrinters = 5;

// ---- MIB-II groups' objects (below their group) -----------------------------------

constexpr int kSysDescr = 1;
constexpr int kSysObjectID = 2;
constexpr int kSysUpTime = 3;
constexpr int kSysContact = 4;
constexpr int kSysName = 5;
constexpr int kSysLocation = 6;
constexpr int kSysServices = 7;

constexpr int kIfNumber = 1;
constexpr int kIfTable = 2;
constexpr int kAtTable = 1;
constexpr int kIpAddrTable = 20;
constexpr int kIpRouteTable = 21;
constexpr int kIpNetToMediaTable = 22;
constexpr int kIpRoutingDiscards = 23;
constexpr int kTcpConnTable = 13;
constexpr int kUdpTable = 5;
// EtherLike-MIB: dot3StatsEntry below MIB_TRANSMISSION (dot3 is 7).
#define MIB_DOT3_STATS_ENTRY 7, 2, 1

// ---- the snmp group (below MIB_SNMP) -------------------------------------------------

constexpr int kSnmpInPkts = 1;
constexpr int kSnmpOutPkts = 2;
constexpr int kSnmpInBadVersions = 3;
constexpr int kSnmpInBadCommunityNames = 4;
constexpr int kSnmpInBadCommunityUses = 5;
constexpr int kSnmpInASNParseErrs = 6;
constexpr int kSnmpInTooBigs = 8;
constexpr int kSnmpInNoSuchNames = 9;
constexpr int kSnmpInBadValues = 10;
constexpr int kSnmpInReadOnlys = 11;
constexpr int kSnmpInGenErrs = 12;
constexpr int kSnmpInTotalReqVars = 13;
constexpr int kSnmpInTotalSetVars = 14;
constexpr int kSnmpInGetRequests = 15;
constexpr int kSnmpInGetNexts = 16;
constexpr int kSnmpInSetRequests = 17;
constexpr int kSnmpInGetResponses = 18;
constexpr int kSnmpInTraps = 19;
constexpr int kSnmpOutTooBigs = 20;
constexpr int kSnmpOutNoSuchNames = 21;
constexpr int kSnmpOutBadValues = 22;
constexpr int kSnmpOutGenErrs = 24;
constexpr int kSnmpOutGetRequests = 25;
constexpr int kSnmpOutGetNexts = 26;
constexpr int kSnmpOutSetRequests = 27;
constexpr int kSnmpOutGetResponses = 28;
constexpr int kSnmpOutTraps = 29;
constexpr int kSnmpEnableAuthenTraps = 30;

// ---- Host Resources (below MIB_HOST_RESOURCES) ----------------------------------

#define MIB_HR_STORAGE 2
#define MIB_HR_MEMORY_SIZE MIB_HR_STORAGE, 2
#define MIB_HR_STORAGE_ENTRY MIB_HR_STORAGE, 3, 1
#define MIB_HR_DEVICE 3
#define MIB_HR_DEVICE_ENTRY MIB_HR_DEVICE, 2, 1
#define MIB_HR_PRINTER_ENTRY MIB_HR_DEVICE, 5, 1
// hrDeviceTypes.hrDevicePrinter and hrStorageTypes.hrStorageRam as whole OIDs.
#define MIB_HR_DEVICE_PRINTER MIB_HOST_RESOURCES, 3, 1, 5
#define MIB_HR_STORAGE_RAM MIB_HOST_RESOURCES, 2, 1, 2
constexpr int kHrStorage = 2;
constexpr int kHrDevice = 3;
constexpr int kHrDeviceTable = 2;
constexpr int kHrPrinterTable = 5;

constexpr int kHrStorageIndex = 1;
constexpr int kHrStorageType = 2;
constexpr int kHrStorageDescr = 3;
constexpr int kHrStorageAllocationUnits = 4;
constexpr int kHrStorageSize = 5;
constexpr int kHrStorageUsed = 6;
constexpr int kHrStorageAllocationFailures = 7;

constexpr int kHrDeviceIndex = 1;
constexpr int kHrDeviceType = 2;
constexpr int kHrDeviceDescr = 3;
constexpr int kHrDeviceID = 4;
constexpr int kHrDeviceStatus = 5;
constexpr int kHrDeviceErrors = 6;

constexpr int kHrPrinterStatus = 1;
constexpr int kHrPrinterDetectedErrorState = 2;

// ---- Printer MIB (below MIB_PRINTER) ------------------------------------------------

constexpr int kPrtGeneral = 5;
constexpr int kPrtInput = 8;
constexpr int kPrtOutput = 9;
constexpr int kPrtMarker = 10;
constexpr int kPrtChannel = 14;
constexpr int kPrtInterpreter = 15;
constexpr int kPrtConsoleDisplayBuffer = 16;
constexpr int kPrtAlert = 18;

#define MIB_PRT_GENERAL_ENTRY 5, 1, 1
#define MIB_PRT_INPUT_ENTRY 8, 2, 1
#define MIB_PRT_OUTPUT_ENTRY 9, 2, 1
#define MIB_PRT_MARKER_ENTRY 10, 2, 1
#define MIB_PRT_CHANNEL_ENTRY 14, 1, 1
#define MIB_PRT_INTERPRETER_ENTRY 15, 1, 1
#define MIB_PRT_CONSOLE_DISPLAY_BUFFER_ENTRY 16, 5, 1
#define MIB_PRT_ALERT_ENTRY 18, 1, 1

constexpr int kPrtGeneralReset = 3;
constexpr int kPrtGeneralServicePerson = 5;
constexpr int kPrtInputDefaultIndex = 6;
constexpr int kPrtOutputDefaultIndex = 7;
constexpr int kPrtConsoleNumberOfDisplayLines = 11;
constexpr int kPrtConsoleNumberOfDisplayChars = 12;
constexpr int kPrtGeneralSerialNumber = 17;
constexpr int kPrtAlertCriticalEvents = 18;
constexpr int kPrtAlertAllEvents = 19;

constexpr int kPrtInputType = 2;
constexpr int kPrtInputCapacityUnit = 8;
constexpr int kPrtInputMaxCapacity = 9;
constexpr int kPrtInputCurrentLevel = 10;
constexpr int kPrtInputName = 13;
constexpr int kPrtInputVersion = 16;
constexpr int kPrtInputDescription = 18;

constexpr int kPrtOutputType = 2;
constexpr int kPrtOutputCapacityUnit = 3;
constexpr int kPrtOutputMaxCapacity = 4;
constexpr int kPrtOutputRemainingCapacity = 5;
constexpr int kPrtOutputName = 7;
constexpr int kPrtOutputStackingOrder = 19;
constexpr int kPrtOutputPageDeliveryOrientation = 20;

constexpr int kPrtMarkerCounterUnit = 3;
constexpr int kPrtMarkerLifeCount = 4;

constexpr int kPrtChannelCurrentJobCntlLangIndex = 4;

constexpr int kPrtInterpreterLangFamily = 2;
constexpr int kPrtInterpreterLangLevel = 3;
constexpr int kPrtInterpreterDescription = 5;
constexpr int kPrtInterpreterVersion = 6;
constexpr int kPrtInterpreterFeedAddressability = 8;
constexpr int kPrtInterpreterXFeedAddressability = 9;
constexpr int kPrtInterpreterDefaultCharSetIn = 10;
constexpr int kPrtInterpreterDefaultCharSetOut = 11;
constexpr int kPrtInterpreterTwoWay = 12;

constexpr int kPrtConsoleDisplayBufferText = 2;

constexpr int kPrtAlertSeverityLevel = 2;
constexpr int kPrtAlertTrainingLevel = 3;
constexpr int kPrtAlertGroup = 4;
constexpr int kPrtAlertGroupIndex = 5;
constexpr int kPrtAlertLocation = 6;
constexpr int kPrtAlertCode = 7;
constexpr int kPrtAlertDescription = 8;
constexpr int kPrtAlertTime = 9;

// ---- Port Monitor MIB (below MIB_PPM_GENERAL and the two tables) ----------------------

constexpr int kPpmGeneralNaturalLanguage = 1;
constexpr int kPpmGeneralNumberOfPrinters = 2;
constexpr int kPpmGeneralNumberOfPorts = 3;

#define MIB_PPM_PRINTER_ENTRY 1
constexpr int kPpmPrinterName = 2;
constexpr int kPpmPrinterIEEE1284DeviceId = 3;
constexpr int kPpmPrinterNumberOfPorts = 4;
constexpr int kPpmPrinterPreferredPortIndex = 5;
constexpr int kPpmPrinterHrDeviceIndex = 6;
constexpr int kPpmPrinterSnmpCommunityName = 7;
constexpr int kPpmPrinterSnmpQueryEnabled = 8;

#define MIB_PPM_PORT_ENTRY 1
constexpr int kPpmPortEnabled = 2;
constexpr int kPpmPortName = 3;
constexpr int kPpmPortServiceNameOrURI = 4;
constexpr int kPpmPortProtocolType = 5;
constexpr int kPpmPortProtocolTargetPort = 6;
constexpr int kPpmPortProtocolAltSourceEnabled = 7;
constexpr int kPpmPortPrtChannelIndex = 8;
constexpr int kPpmPortLprByteCountEnabled = 9;
