// The IPP keyword table: one row per attribute name or keyword value, found
// by text through a hash index. Ids below kIppFirstValue are attribute names.
#pragma once

// The ids the server names in code.
enum IppKeyword : int {
  kIppCharset = 0,
  kIppNaturalLanguage = 1,
  kIppPrinterUri = 2,
  kIppRequestingUser = 3,
  kIppRequestedAttributes = 4,
  kIppFidelity = 5,
  kIppDocumentName = 6,
  kIppCompression = 7,
  kIppDocumentFormat = 8,
  kIppLimit = 10,
  kIppWhichJobs = 11,
  kIppMyJobs = 12,
  kIppNotifyJobId = 14,
  kIppMySubscriptions = 15,
  kIppStatusMessage = 16,
  kIppJobDescription = 35,
  kIppJobUri = 36,
  kIppJobId = 37,
  kIppJobPrinterUri = 38,
  kIppJobName = 40,
  kIppJobUser = 41,
  kIppJobState = 42,
  kIppJobStateReasons = 43,
  kIppTimeAtCreation = 49,
  kIppTimeAtProcessing = 50,
  kIppTimeAtCompleted = 51,
  kIppJobPrinterUpTime = 52,
  kIppJobMediaSheetsCompleted = 63,
  kIppPrinterDescription = 64,
  kIppPrinterUriSupported = 65,
  kIppUriSecuritySupported = 66,
  kIppUriAuthenticationSupported = 67,
  kIppPrinterName = 68,
  kIppPrinterLocation = 69,
  kIppPrinterInfo = 70,
  kIppPrinterDeviceId = 71,
  kIppPrinterMoreInfo = 72,
  kIppPrinterMakeAndModel = 74,
  kIppPrinterState = 76,
  kIppPrinterStateReasons = 77,
  kIppVersionsSupported = 79,
  kIppOperationsSupported = 80,
  kIppCharsetConfigured = 82,
  kIppCharsetSupported = 83,
  kIppLanguageConfigured = 84,
  kIppLanguageSupported = 85,
  kIppFormatDefault = 86,
  kIppFormatSupported = 87,
  kIppAcceptingJobs = 88,
  kIppQueuedJobCount = 89,
  kIppMessageFromOperator = 90,
  kIppPdlOverride = 94,
  kIppPrinterUpTime = 95,
  kIppCompressionSupported = 98,
  kIppNotifySchemes = 104,
  kIppNotifyEventsDefault = 105,
  kIppNotifyEventsSupported = 106,
  kIppNotifyMaxEvents = 107,
  kIppNotifyLeaseDefault = 109,
  kIppNotifyLeaseSupported = 110,
  kIppSubscriptionTemplate = 111,
  kIppNotifyRecipientUri = 112,
  kIppNotifyEvents = 113,
  kIppNotifyUserData = 115,
  kIppNotifyCharset = 116,
  kIppNotifyLanguage = 117,
  kIppNotifyLeaseDuration = 118,
  kIppNotifyMailtoTextOnly = 120,
  kIppSubscriptionDescription = 121,
  kIppNotifySubscriptionId = 122,
  kIppNotifySequenceNumber = 123,
  kIppNotifyLeaseExpiration = 124,
  kIppNotifyPrinterUpTime = 125,
  kIppNotifyPrinterUri = 126,
  kIppNotifySubscriberUser = 127,
  kIppNotifyStatusCode = 128,
  kIppPrinterStateChanged = 130,
  kIppPrinterStopped = 133,
  kIppPrinterEventsLast = 137,
  kIppJobStateChanged = 140,
  kIppJobCreated = 141,
  kIppJobCompletedEvent = 142,
  kIppJobStoppedEvent = 143,
  kIppJobEventsLast = 145,
  kIppMailto = 147,
  kIppFirstValue = 148,
  kIppAll = 149,
  kIppNone = 150,
  kIppOther = 151,
  kIppCompleted = 152,
  kIppNotCompleted = 153,
  kIppNotAttempted = 155,
  kIppVersion10 = 156,
  kIppVersion11 = 157,
  kIppVersion20 = 158,
  kIppTextPlain = 160,
  kIppPostscript = 162,
  kIppPdf = 163,
  kIppOctetStream = 164,
  kIppPcl = 165,
  kIppPclXl = 166,
  kIppTonerLow = 167,
  kIppMediaEmpty = 168,
  kIppTonerEmpty = 169,
  kIppCoverOpen = 170,
  kIppPaused = 171,
  kIppUtf8 = 172,
  kIppUsAscii = 173,
  kIppIso8859 = 174,
  kIppEnUs = 175,
  kIppTls = 177,
  kIppUnknown = 181,  // not in the table
  kIppEnd = 182,      // the empty text: end of a list, an additional value
  kIppMediaJam = 183,
  kIppOfflineError = 184,
  kIppMarkerSupplyMissing = 185,
  kIppMediaLow = 186,
  kIppKeywordCount = 187,
};

// The id of text (length bytes, case ignored), or kIppUnknown.
int ipp_keyword_find(const char* text, int length);
// The text of an id; the empty text beyond the table.
const char* ipp_keyword_text(int id);
int ipp_keyword_length(int id);

// An attribute and the value tag its values must carry.
struct IppValueKind {
  int name;
  int tag;
};

// False when kinds names the attribute with another tag; an attribute it
// does not name takes any.
template <typename Kinds>
bool ipp_kind_fits(const Kinds& kinds, int name, int tag) {
  for (const IppValueKind& k : kinds)
    if (k.name == name) return k.tag == tag;
  return true;
}
