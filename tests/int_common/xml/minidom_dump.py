# Prints every element of an XML file, depth first, as one line:
# depth|name|attr=value hex|...|#text hex
# Texts are the element's own text nodes joined, without surrounding blanks.
import sys
from xml.dom import minidom


def hexs(s):
    return s.encode("utf-8").hex()


def walk(el, depth, out):
    fields = [str(depth), el.tagName]
    for k, v in el.attributes.items():
        fields.append(k + "=" + hexs(v))
    text = "".join(c.data for c in el.childNodes if c.nodeType == c.TEXT_NODE)
    fields.append("#" + hexs(text.strip("\r\n \t")))
    out.append("|".join(fields))
    for c in el.childNodes:
        if c.nodeType == c.ELEMENT_NODE:
            walk(c, depth + 1, out)


doc = minidom.parse(sys.argv[1])
lines = []
walk(doc.documentElement, 0, lines)
print("\n".join(lines))
