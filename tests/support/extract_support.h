// A started library with the extraction fixtures of extract_fixtures.py in
// a scratch folder, and the pieces of an extraction as plain values.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/ExtractTextService.h"
#include "qx_dedoz.h"
#include "support/api_host.h"
#include "support/qx_tool.h"

using QxTestPiece = std::pair<std::string, std::string>;  // name, text

// Prepares the extraction inputs of a test and turns the library's results into plain values.
// SetUp runs the base set-up, then the Python script that writes its fixtures into the folder
// `in`. Tests reach them by Path or run shell commands there with Tool, and hand an extraction to
// a Take overload, whose pairs Names, Words and Folded reduce to what a comparison needs.
class QxExtractHost : public QxApiHost {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp at once, so neither the base set-up nor the fixture script
        // runs and `in` stays empty.
        if (!qxtest_HaveTool("python3"))
            GTEST_SKIP() << "python3 missing";
        QxApiHost::SetUp();
        in = home + "/in";
        qxtest_Run("mkdir -p " + qxtest_Quote(in));
        int status = -1;
        qxtest_Run("python3 " + qxtest_Quote(std::string(QX_TEST_SOURCE_DIR) + "/support/extract_fixtures.py") + " " +
                       qxtest_Quote(in),
                   &status);
        ASSERT_EQ(status, 0);
    }

public:
    // Returns void because ASSERT_EQ needs that; a failure leaves Set but not the test body that
    // called it.
    static void Set(const char* key, const char* value)
    {
        int code = 0;
        kvqx_hf_setOption(&code, nullptr, key, value, 0);
        ASSERT_EQ(code, 0) << key;
    }
    std::string Path(const std::string& name) const { return in + "/" + name; }

    // The pieces of the list, freed.
    static std::vector<QxTestPiece> Take(QxTextPieces& pieces)
    {
        std::vector<QxTestPiece> out;
        // The text is copied by its length, so NUL bytes inside it survive, while the name ends at
        // its first NUL. The copies must be made before the pieces are freed.
        for (const tagExtractTextData& p : pieces)
            out.emplace_back(p.pszName, std::string(p.pszText, p.uiLength));
        FreeTextPieces(pieces);
        return out;
    }
    // The pieces of the host's record, freed through the export.
    static std::vector<QxTestPiece> Take(tagVecTextData& data)
    {
        std::vector<QxTestPiece> out;
        for (uint32_t i = 0; i < data.uiCount; ++i)
            out.emplace_back(data.pTextData[i].pszName,
                             std::string(data.pTextData[i].pszText, data.pTextData[i].uiLength));
        kvqx_hf_freeTextData(&data);
        return out;
    }
    static std::vector<std::string> Names(const std::vector<QxTestPiece>& pieces)
    {
        std::vector<std::string> out;
        for (const auto& p : pieces)
            out.push_back(p.first);
        return out;
    }
    // The whitespace-separated words.
    static std::set<std::string> Words(const std::string& text)
    {
        std::istringstream in(text);
        std::set<std::string> out;
        for (std::string w; in >> w;)
            out.insert(w);
        return out;
    }
    // Joins the words with single spaces: " a\n b" gives "a b", and white space alone gives an
    // empty string.
    static std::string Folded(const std::string& text)
    {
        std::istringstream in(text);
        std::string out;
        for (std::string w; in >> w;)
            out += (out.empty() ? "" : " ") + w;
        return out;
    }
    std::string Tool(const std::string& command) const
    {
        int status = -1;
        const std::string out = qxtest_Run("cd " + qxtest_Quote(in) + " && " + command, &status);
        // EXPECT rather than ASSERT, since this method returns a value; the caller gets the output
        // even after a failure.
        EXPECT_EQ(status, 0) << command;
        return out;
    }

    std::string in;
};
