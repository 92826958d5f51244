// Attachments through the dispatcher's attachment road and attachment
// processing over the real stand-ins (the decomposition fixture's): each
// attachment handed in as a file or as a memory block with a content-type
// header naming it, observed through the entity-scan seams, the DLP
// stand-in's file-attribute journal and the text-extraction stand-in's
// job count.
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

#include "decompose_support.h"
#include "dispatch/FilterDispatcher.h"
#include "dispatch/TextExtractWrapper.h"
#include "settings/qx_Str2Pair.h"
#include "state/ClassifyInfo.h"

namespace attachtest {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

inline std::string Document(const std::string& text)
{
    return "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p>"
           "<w:r><w:t>" +
           text + "</w:t></w:r></w:p></w:body></w:document>";
}

class AttachTest : public decomposetest::DecomposeTest {
protected:
    std::string Docx(const std::string& name, const std::string& text,
                     const std::vector<QxTestMember>& embeddings = {})
    {
        std::vector<QxTestMember> members = {{"[Content_Types].xml", "<Types/>"},
                                             {"word/document.xml", Document(text)}};
        for (const QxTestMember& e : embeddings)
            members.push_back({"word/embeddings/" + e.first, e.second});
        return Make("zip", name, members);
    }

    // The attachment through DoFiltering: read into memory or by its path,
    // named by a content-type name parameter (none for an empty name).
    int Road(const std::string& path, bool memory, const std::string& name)
    {
        tagQxSStr2PairLink* headers = allocStr2PairLink();
        if (!name.empty()) {
            EXPECT_TRUE(addStr2Pair(headers, "content-type\tapplication/octet-stream", ("name\t" + name).c_str()));
        }
        signed char flag = 0;
        int result;
        if (memory) {
            const std::string bytes = qxtest_ReadFile(path);
            CMemoryMedia medium(bytes.data(), bytes.size());
            result = dispatcher.DoFiltering(m.info, 0, headers, medium, flag);
        } else {
            CFileMedia medium(path.c_str());
            result = dispatcher.DoFiltering(m.info, 0, headers, medium, flag);
        }
        freeStr2PairLink(headers);
        return result;
    }
    int Road(const std::string& path, bool memory = false)
    {
        return Road(path, memory, fs::path(path).filename().string());
    }

    // Attachment processing itself, without the road's set-up.
    int Process(const CMediaBase& medium, const std::string& name, uint32_t scanParts = 3)
    {
        return dispatcher.ProcessAttachmentMedia(m.info, 0, scanParts, &headers, medium, cString(name.c_str()),
                                                 cString(""));
    }

    // The entities of the keyword filters' events (a DLP filter's have no
    // rule text).
    Strings KeywordEntities() const
    {
        Strings out;
        for (const auto& [name, rule] : Events())
            if (!rule.empty())
                out.push_back(name);
        return out;
    }
    // Name|class|type|size of each ScanFA.
    Strings FaScans() const
    {
        Strings out;
        for (const std::string& line : FaJournal()) {
            size_t at = 0;
            for (int i = 0; i < 4 && at != std::string::npos; ++i)
                at = line.find('|', at + 1);
            out.push_back(line.substr(0, at));
        }
        return out;
    }
    Strings FaNames() const
    {
        Strings out;
        for (const std::string& line : FaJournal())
            out.push_back(line.substr(0, line.find('|')));
        return out;
    }
    // A symbol of the text-extraction stand-in while the library has it
    // loaded; StartTextEngine loads it and clears its counters.
    void* TextStub(const char* name) const
    {
        void* handle = dlopen(qxtest_TextExtractLibrary().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (!handle)
            return nullptr;
        void* symbol = dlsym(handle, name);
        dlclose(handle);  // the library's own reference keeps it
        return symbol;
    }
    void StartTextEngine()
    {
        int err = 0, type = 0, cls = 0;
        tagExtParams params{nullptr};
        CMemoryMedia start("x", 1);
        ASSERT_TRUE(CTextExtractWrapper::getType(&err, start, type, cls, params, nullptr, "x"));
        reinterpret_cast<void (*)()>(TextStub("txstub_Reset"))();
    }
    // Conversions into text the stand-in ran (type detections left out); 0
    // when it is not loaded.
    std::string TextLog() const
    {
        auto* getLog = reinterpret_cast<void (*)(std::string*)>(TextStub("txstub_GetLog"));
        std::string log;
        if (getLog)
            getLog(&log);
        return log;
    }
    int TextJobs() const
    {
        const std::string log = TextLog();
        int jobs = 0;
        for (size_t at = log.find("convert "); at != std::string::npos; at = log.find("convert ", at + 1)) {
            const size_t end = log.find('\n', at);
            const std::string line = log.substr(at, end - at);
            jobs += line.find("target=callback") != std::string::npos || line.find("target=file") != std::string::npos;
        }
        return jobs;
    }

    CFilterDispatcher dispatcher;
    QxHeaderList headers;
};

}  // namespace attachtest
