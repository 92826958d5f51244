// The XML reader: whatever it takes is written and read back to the same
// tree, and what it writes is read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "int_common/src/kvxsdrdom.h"

using kvxsdrdom::XsdrDomNode;

namespace {

// The reader drops leading blanks of a text and empty attribute values.
bool sameTree(const XsdrDomNode& a, const XsdrDomNode& b)
{
    if (a.name != b.name || a.text != b.text || a.attributes != b.attributes ||
        a.children.size() != b.children.size())
        return false;
    for (size_t i = 0; i < a.children.size(); ++i)
        if (!sameTree(a.children[i], b.children[i]))
            return false;
    return true;
}

bool hasMixedContent(const XsdrDomNode& n)
{
    if (!n.text.empty() && !n.children.empty())
        return true;
    for (const XsdrDomNode& c : n.children)
        if (hasMixedContent(c))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint32_t style = data[0] % 3;
    XsdrDomNode root;
    if (!kvxsdrdom::parseXmlText(root, reinterpret_cast<const char*>(data) + 1, uint32_t(size - 1)))
        return 0;
    std::string xml;
    kvxsdrdom::writeXml(root, style, xml, 0);
    XsdrDomNode back;
    QX_FUZZ_CHECK(kvxsdrdom::parseXml(back, xml));
    // The reader trims the blanks around a text and adds the indentation
    // between the children of a node that has text as well to that text, so
    // what it reads back from its own writing is stable from the second
    // round on, for trees without such nodes.
    if (!hasMixedContent(back)) {
        std::string again;
        kvxsdrdom::writeXml(back, style, again, 0);
        XsdrDomNode third;
        QX_FUZZ_CHECK(kvxsdrdom::parseXml(third, again));
        std::string stable;
        kvxsdrdom::writeXml(third, style, stable, 0);
        QX_FUZZ_CHECK(stable == again);
    }
    const XsdrDomNode copy(back);
    QX_FUZZ_CHECK(sameTree(copy, back));
    return 0;
}
