// The sections of the report's HTML page, each rendered from the boot record
// alone (HtmlReport.h puts them together), and the words they share.
#pragma once

#include <string>

#include "BootRecord.h"
#include "HtmlBuild.h"
#include "ReportNames.h"

namespace report::html {

std::string MemoryMapSection(const BootRecord &R);
std::string IoMapSection(const BootRecord &R);
std::string TimelineSection(const BootRecord &R);
std::string DsdtSection(const BootRecord &R);
std::string S3Section(const BootRecord &R);
std::string HeapSection(const BootRecord &R);
std::string MessagesSection(const BootRecord &R);
std::string PostCodeSection(const BootRecord &R);
std::string FaultSection(const BootRecord &R);
std::string PathSection(const BootRecord &R);
std::string WindowTableSection(const BootRecord &R);
std::string EventSection(const BootRecord &R);
std::string EngineSection(const RealFirmwareFacts &E, const BootRecord &R);
std::string OsSection(const OsFacts &Os);

// Words for the record's values the other forms do not share (ReportNames.h has the rest).
std::string StatusText(Status S);
std::string EndingText(const Ending &How);

}  // namespace report::html
