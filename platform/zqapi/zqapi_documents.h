// Messages and documents for the virus-scan stand-in: OLE2 compound files
// through libgsf, MIME through GMime, TNEF through libytnef and PDF through
// poppler. Everything works on bytes in memory and hands back names and
// bytes; nothing here touches the file system.
#pragma once

#include <string>
#include <vector>

#include "platform/zqapi/zqapi.h"

// One part of a message or one object embedded in a document. An object
// without content of its own (an OLE storage) has hasContent false and the
// pair its streams give.
struct ZqDocPart {
    std::string name;
    std::string bytes;
    bool hasContent = true;
    ZQTYPEPAIR pair{};
};

// The pair of an OLE2 compound file from the names of its root streams;
// false when the bytes do not open as one.
bool zqdoc_OleType(const std::string& bytes, ZQTYPEPAIR& pair);

// The leaf parts of a MIME message, their content decoded, each named by
// its file name (RFC 2231 and 2047 decoded) or "NONAMEFL"; false when the
// bytes are no message.
bool zqdoc_MimeParts(const std::string& bytes, std::vector<ZqDocPart>& parts);

// The attachments of a TNEF stream by their titles; false when it does not
// parse.
bool zqdoc_TnefParts(const std::string& bytes, std::vector<ZqDocPart>& parts);

// The objects of an OLE2 file's "ObjectPool" storage, named
// "ObjectPool\<storage>\<stream>"; an "\001Ole10Native" stream is unwrapped
// to the packaged file, named by its label.
bool zqdoc_OleObjects(const std::string& bytes, std::vector<ZqDocPart>& objects);

// The embedded files of a PDF, named "EmbeddedFiles\<name>".
bool zqdoc_PdfObjects(const std::string& bytes, std::vector<ZqDocPart>& objects);
