/*
 * Holds the constant tables of known file types and the lookups over them. FindFileTypeIndex turns
 * a type and subtype into a row index, and the index-based functions read category, flags and
 * extractor from that row; kFileTypeCount serves as the index for "no row". Category ids tie the
 * rows to FileTypeNameTable, which supplies names and descriptions, and DtTypeMap leads from
 * another set of codes to a type and subtype. The only state that changes is the extractor
 * pointer, which SetTextExtractor has to fill before the rows' extraction function can do any
 * work.
 */
#include "filetype/FileTypeTable.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "options/OptionTable.h"

namespace {

// Stands as the subtype name in the rows whose subtype is 0xFFFF. It is ordinary text and not
// null, so code that prints subtype names has to expect it.
constexpr const char* QX_DONT_CARE = "QX_DONT_CARE";
// The top bit is set, so the value is negative as a 32-bit int. The cast keeps the bit pattern, by
// which a caller can recognise this case.
constexpr int kExtractorNotLoadable = static_cast<int>(0x81D11B03u);

// Shared by all rows that can extract text. Null means that nothing has been installed yet; being
// atomic, it can be set while other threads call through the rows.
std::atomic<PFN_ExtractText> g_extractor{nullptr};

// The rows' extractor: the dispatcher's, once the start-up has handed it
// down; before that every call reports the engine as not loadable.
int ExtractThroughDispatcher(const CMediaBase& source, const char* charset, CMediaBase*& result, cString& outputCharset,
                const SFileTypeInfo* row, CClassifyInfo* info, const char* cacheKey, const char* name)
{
    // Loaded once into a local, so the pointer that was tested is the one that gets called even if
    // another thread replaces it meanwhile. The acquire pairs with the release in
    // SetTextExtractor: a thread that sees the new pointer also sees what was written before it
    // was stored.
    if (PFN_ExtractText extractor = g_extractor.load(std::memory_order_acquire))
        return extractor(source, charset, result, outputCharset, row, info, cacheKey, name);
    // Clears the output so the caller finds no leftover pointer to use or free. outputCharset is
    // left as it came.
    result = nullptr;
    return kExtractorNotLoadable;
}

}  // namespace

// Takes effect for every extracting row at once, because the rows hold ExtractThroughDispatcher
// and not the extractor itself. Passing null puts them back to reporting that the engine is not
// loadable.
void SetTextExtractor(PFN_ExtractText extractor)
{
    g_extractor.store(extractor, std::memory_order_release);
}

// Row order decides lookups: the first matching row wins.
const SFileTypeInfo FileTypeTable[kFileTypeCount] = {
    {2001, 0xFFFF, 1000, "BMP", 0, 0, nullptr, 0, "ZQDT_BMP", QX_DONT_CARE},  // 0
    {37, 0xFFFF, 1000, "BMP", 0, 0, nullptr, 0, "ZQDT_PICT", QX_DONT_CARE},  // 1
    {22, 0xFFFF, 1001, "FLI", 0, 0, nullptr, 0, "ZQDT_FLI", QX_DONT_CARE},  // 2
    {6005, 0xFFFF, 1002, "GIF", 0, 0, nullptr, 0, "ZQDT_GIF", QX_DONT_CARE},  // 3
    {4002, 0xFFFF, 1003, "JPEG", 0, 0, nullptr, 0, "ZQDT_JPG", QX_DONT_CARE},  // 4
    {10, 0xFFFF, 1004, "PCX", 0, 0, nullptr, 0, "ZQDT_PCX", QX_DONT_CARE},  // 5
    {4024, 0xFFFF, 1005, "TIFF", 0, 0, nullptr, 0, "ZQDT_TIFF", QX_DONT_CARE},  // 6
    {4027, 0xFFFF, 1006, "PSD", 0, 0, nullptr, 0, "ZQDT_PSD", QX_DONT_CARE},  // 7
    {4021, 0xFFFF, 1007, "MSP", 0, 0, nullptr, 0, "ZQDT_MSP1", QX_DONT_CARE},  // 8
    {4022, 0xFFFF, 1007, "MSP", 0, 0, nullptr, 0, "ZQDT_MSP2", QX_DONT_CARE},  // 9
    {35, 0xFFFF, 1008, "PSP", 0, 0, nullptr, 0, "ZQDT_PSP", QX_DONT_CARE},  // 10
    {36, 0xFFFF, 1009, "TGA", 0, 0, nullptr, 0, "ZQDT_TGA", QX_DONT_CARE},  // 11
    {12, 0xFFFF, 1010, "PPM", 0, 0, nullptr, 0, "ZQDT_PPM", QX_DONT_CARE},  // 12
    {34, 0xFFFF, 1011, "PNG", 0, 0, nullptr, 0, "ZQDT_PNG", QX_DONT_CARE},  // 13
    {28, 0xFFFF, 2000, "SCRP", 0, 0, ExtractThroughDispatcher, 0, "ZQDT_TEXT", QX_DONT_CARE},  // 14
    {30, 0xFFFF, 2003, "MPP", 0, 0, nullptr, 0, "ZQDT_PROJECT", QX_DONT_CARE},  // 15
    {18, 0xFFFF, 2007, "TXT", 0, 1, ExtractThroughDispatcher, 0, "ZQDT_ASCII", QX_DONT_CARE},  // 16
    {26, 0xFFFF, 2008, "MDB", 0, 0, nullptr, 0, "ZQDT_MDB", QX_DONT_CARE},  // 17
    {6007, 0xFFFF, 2009, "PS", 0, 0, nullptr, 0, "ZQDT_PS", QX_DONT_CARE},  // 18
    {4025, 0xFFFF, 2010, "WP", 0, 0, nullptr, 0, "ZQDT_WP", QX_DONT_CARE},  // 19
    {6004, 0xFFFF, 2011, "FM", 0, 0, nullptr, 0, "ZQDT_FM", QX_DONT_CARE},  // 20
    {1001, 0xFFFF, 2019, "TNEF", 0, 0, ExtractThroughDispatcher, 0, "ZQDT_TNEF", QX_DONT_CARE},  // 21
    {1003, 0xFFFF, 2020, "OFFICE_XML", 0, 0, ExtractThroughDispatcher, 0, "ZQDT_OFFICEXML", QX_DONT_CARE},  // 22
    {5, 0, 3000, "DOS_COM", 0, 0, nullptr, 0, "ZQDT_COM", "ZQDT_COM_DOS"},  // 23
    {5, 1, 3001, "PKLITE", 0, 0, nullptr, 0, "ZQDT_COM", "ZQDT_COM_PKLITE"},  // 24
    {5, 2, 3002, "DIET", 0, 0, nullptr, 0, "ZQDT_COM", "ZQDT_COM_DIET"},  // 25
    {5, 3, 3003, "LZH", 0, 0, nullptr, 0, "ZQDT_COM", "ZQDT_COM_LZH"},  // 26
    {7, 0, 3000, "DOS_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_DOS"},  // 27
    {7, 1, 3005, "WIN31_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_W16"},  // 28
    {7, 2, 3006, "WIN32_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_W32"},  // 29
    {7, 3, 3007, "OS2_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_OS2"},  // 30
    {7, 4, 3008, "WIN31_DLL", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_DLL_W16"},  // 31
    {7, 5, 3009, "WIN32_DLL", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_DLL_W32"},  // 32
    {7, 6, 3010, "VXD", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_VXD"},  // 33
    {7, 7, 3011, "VXD_OS2", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_VXD_OS2"},  // 34
    {7, 8, 3012, "MIPS", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_MIPS"},  // 35
    {7, 9, 3001, "PKLITE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_PKLITE"},  // 36
    {7, 10, 3004, "LZ", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_LZEXE"},  // 37
    {7, 11, 3002, "DIET", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_DIET"},  // 38
    {7, 12, 4010, "ZIP", 1, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_ZIP"},  // 39
    {7, 13, 4000, "ARJ", 1, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_ARJ"},  // 40
    {7, 14, 3003, "LZH", 1, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_LZH"},  // 41
    {7, 17, 3006, "UPX_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_UPX"},  // 42
    {7, 18, 3006, "MSIL_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_MSIL"},  // 43
    {7, 19, 3006, "ASPACK2_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_ASPACK2"},  // 44
    {7, 20, 3006, "WWPACK_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_WWPACK"},  // 45
    {7, 21, 3006, "PETITE_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_PETITE"},  // 46
    {7, 22, 3006, "PEPACK_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_PEPACK"},  // 47
    {7, 23, 3006, "NEW11_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_MEW11"},  // 48
    {7, 24, 3006, "NEW05_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_MEW05"},  // 49
    {7, 25, 3006, "NEW10_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_MEW10"},  // 50
    {7, 26, 3017, "AMD64_EXE", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_AMD64"},  // 51
    {7, 27, 3018, "AMD64_DLL", 0, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_DLL_AMD64"},  // 52
    {7, 15, 3003, "LZH_MK", 1, 0, nullptr, 0, "ZQDT_EXE", "ZQDT_EXE_LZH_MK"},  // 53
    {4005, 0xFFFF, 3013, "class", 0, 0, nullptr, 0, "ZQDT_JAVA", QX_DONT_CARE},  // 54
    {4006, 0xFFFF, 3014, "PA_RISC", 0, 0, nullptr, 0, "ZQDT_PA_EXE", QX_DONT_CARE},  // 55
    {4007, 0xFFFF, 3014, "PA_RISC", 0, 0, nullptr, 0, "ZQDT_PA_DEXE", QX_DONT_CARE},  // 56
    {4008, 0xFFFF, 3014, "PA_RISC", 0, 0, nullptr, 0, "ZQDT_PA_SEXE", QX_DONT_CARE},  // 57
    {4009, 0xFFFF, 3014, "PA_RISC", 0, 0, nullptr, 0, "ZQDT_PA_DLIB", QX_DONT_CARE},  // 58
    {4010, 0xFFFF, 3014, "PA_RISC", 0, 0, nullptr, 0, "ZQDT_PA_SLIB", QX_DONT_CARE},  // 59
    {4019, 0xFFFF, 3014, "PA_RISC", 0, 0, nullptr, 0, "ZQDT_PA_ROBJ", QX_DONT_CARE},  // 60
    {4011, 0xFFFF, 3015, "LISP", 0, 0, nullptr, 0, "ZQDT_C_LISP", QX_DONT_CARE},  // 61
    {4014, 0xFFFF, 3016, "HP_S800", 0, 0, nullptr, 0, "ZQDT_S800_EXE", QX_DONT_CARE},  // 62
    {4015, 0xFFFF, 3016, "HP_S800", 0, 0, nullptr, 0, "ZQDT_S800_SEXE", QX_DONT_CARE},  // 63
    {4016, 0xFFFF, 3016, "HP_S800", 0, 0, nullptr, 0, "ZQDT_S800_DEXE", QX_DONT_CARE},  // 64
    {4017, 0xFFFF, 3016, "HP_S800", 0, 0, nullptr, 0, "ZQDT_S800_SLIB", QX_DONT_CARE},  // 65
    {4018, 0xFFFF, 3016, "HP_S800", 0, 0, nullptr, 0, "ZQDT_S800_DLIB", QX_DONT_CARE},  // 66
    {2000, 0xFFFF, 4000, "ARJ", 1, 0, nullptr, 0, "ZQDT_ARJ", QX_DONT_CARE},  // 67
    {2004, 0xFFFF, 4001, "LZW", 1, 0, nullptr, 0, "ZQDT_LZW", QX_DONT_CARE},  // 68
    {4030, 0xFFFF, 4002, "CAB", 1, 0, nullptr, 0, "ZQDT_MSCF", QX_DONT_CARE},  // 69
    {2003, 0xFFFF, 4003, "GZ", 1, 0, nullptr, 0, "ZQDT_GZIP", QX_DONT_CARE},  // 70
    {202, 0xFFFF, 4004, "7Z", 1, 0, nullptr, 0, "ZQDT_7ZIP", QX_DONT_CARE},  // 71
    {121, 0xFFFF, 4005, "BZ2", 1, 0, nullptr, 0, "ZQDT_BZIP2", QX_DONT_CARE},  // 72
    {11, 0xFFFF, 4006, "CPIO", 1, 0, nullptr, 0, "ZQDT_CPIO", QX_DONT_CARE},  // 73
    {13, 0xFFFF, 4007, "LHA", 1, 0, nullptr, 0, "ZQDT_LHA", QX_DONT_CARE},  // 74
    {25, 0xFFFF, 4008, "RAR", 1, 0, nullptr, 0, "ZQDT_RAR", QX_DONT_CARE},  // 75
    {20, 0xFFFF, 4009, "TAR", 1, 0, nullptr, 0, "ZQDT_TAR", QX_DONT_CARE},  // 76
    {4003, 0xFFFF, 4010, "ZIP", 1, 0, nullptr, 0, "ZQDT_PKZIP", QX_DONT_CARE},  // 77
    {4039, 0xFFFF, 4014, "CHM", 1, 0, nullptr, 0, "ZQDT_CHM", QX_DONT_CARE},  // 78
    {6002, 0xFFFF, 4010, "BINHEX", 1, 0, nullptr, 0, "ZQDT_BINHEX", QX_DONT_CARE},  // 79
    {14, 0xFFFF, 4011, "AR", 0, 0, nullptr, 0, "ZQDT_AR", QX_DONT_CARE},  // 80
    {15, 0xFFFF, 4012, "ARC", 0, 0, nullptr, 0, "ZQDT_ARC", QX_DONT_CARE},  // 81
    {1000, 0xFFFF, 4013, "AMG", 0, 0, nullptr, 0, "ZQDT_AMG", QX_DONT_CARE},  // 82
    {4049, 0xFFFF, 4016, "jar", 1, 0, nullptr, 0, "ZQDT_JAR", QX_DONT_CARE},  // 83
    {4020, 0, 5000, "AVI", 0, 0, nullptr, 0, "ZQDT_RIFF", "ZQDT_RIFF_AVI"},  // 84
    {4020, 1, 5001, "WAV", 0, 0, nullptr, 0, "ZQDT_RIFF", "ZQDT_RIFF_WAV"},  // 85
    {4020, 2, 5002, "BND", 0, 0, nullptr, 0, "ZQDT_RIFF", "ZQDT_RIFF_BND"},  // 86
    {4020, 3, 5003, "RMI", 0, 0, nullptr, 0, "ZQDT_RIFF", "ZQDT_RIFF_RMI"},  // 87
    {4020, 4, 5004, "RDI", 0, 0, nullptr, 0, "ZQDT_RIFF", "ZQDT_RIFF_RDI"},  // 88
    {33, 0xFFFF, 5005, "MPEG", 0, 0, nullptr, 0, "ZQDT_MPG", QX_DONT_CARE},  // 89
    {32, 0xFFFF, 5006, "QTM", 0, 0, nullptr, 0, "ZQDT_QTM", QX_DONT_CARE},  // 90
    {4036, 0xFFFF, 5007, "RMF", 0, 0, nullptr, 0, "ZQDT_RMF", QX_DONT_CARE},  // 91
    {4031, 0xFFFF, 5008, "MP3", 0, 0, nullptr, 0, "ZQDT_MP3", QX_DONT_CARE},  // 92
    {4028, 0xFFFF, 5009, "MIDI", 0, 0, nullptr, 0, "ZQDT_MIDI", QX_DONT_CARE},  // 93
    {4023, 0xFFFF, 5010, "CMF", 0, 0, nullptr, 0, "ZQDT_CMF", QX_DONT_CARE},  // 94
    {6014, 0xFFFF, 5011, "VOC", 0, 0, nullptr, 0, "ZQDT_VOC", QX_DONT_CARE},  // 95
    {4038, 0xFFFF, 5012, "SWF", 0, 0, nullptr, 0, "ZQDT_SWF", QX_DONT_CARE},  // 96
    {4004, 0xFFFF, 5013, "SND", 0, 0, nullptr, 0, "ZQDT_SND", QX_DONT_CARE},  // 97
    {0xFFFF, 0xFFFF, 6000, "?", 0, 0, nullptr, 0, "QX_ZQDT_N_A", QX_DONT_CARE},  // 98
    {6008, 0xFFFF, 2006, "RTF", 0, 0, ExtractThroughDispatcher, 0, "ZQDT_RTF", QX_DONT_CARE},  // 99
    {6010, 0xFFFF, 5014, "MIME", 0, 0, ExtractThroughDispatcher, 0, "ZQDT_MIME", QX_DONT_CARE},  // 100
    {4048, 0xFFFF, 2016, "ODX", 0, 0, ExtractThroughDispatcher, 0, "ZQDT_OPENDOC", QX_DONT_CARE},  // 101
    {4045, 0, 2018, "MSOFC", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_OFFICE12", "ZQDT_OFFICE12_UNKNOWN"},  // 102
    {6019, 0xFFFF, 3019, "lnk", 0, 0, nullptr, 0, "ZQDT_LNK", QX_DONT_CARE},  // 103
    {24, 0xFFFF, 3020, "lnk", 0, 0, nullptr, 0, "ZQDT_WIN_LNK", QX_DONT_CARE},  // 104
    {123, 0xFFFF, 3021, "msi", 0, 0, nullptr, 0, "ZQDT_MSI", QX_DONT_CARE},  // 105
    {125, 0xFFFF, 4015, "ACE", 1, 0, nullptr, 0, "ZQDT_ACE", QX_DONT_CARE},  // 106
    {4, 0xFFFF, 2001, "XLS", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_EXCELL", QX_DONT_CARE},  // 107
    {2, 0xFFFF, 2002, "PPT", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_PPT", QX_DONT_CARE},  // 108
    {4029, 0xFFFF, 2004, "DOC", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_DWORD", QX_DONT_CARE},  // 109
    {1, 6, 2022, "MSG", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_WINWORD", "ZQDT_WINWORD_OUTLOOK"},  // 110
    {1, 7, 2021, "PUB", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_WINWORD", "ZQDT_WINWORD_PUBLISHER"},  // 111
    {1, 0, 2004, "DOC", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_WINWORD", "ZQDT_WINWORD_OFFICE"},  // 112
    {1, 0xFFFF, 2004, "DOC", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_WINWORD", QX_DONT_CARE},  // 113
    {16, 0xFFFF, 2004, "DOC", 0, 0, ExtractThroughDispatcher, 0, "ZQDT_WRT", QX_DONT_CARE},  // 114
    {6015, 0xFFFF, 2005, "PDF", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_PDF", QX_DONT_CARE},  // 115
    {4045, 2, 2012, "xlsx", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_OFFICE12", "ZQDT_OFFICE12_EXCEL"},  // 116
    {4045, 3, 2013, "pptx", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_OFFICE12", "ZQDT_OFFICE12_PPT"},  // 117
    {4045, 1, 2014, "docx", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_OFFICE12", "ZQDT_OFFICE12_WORD"},  // 118
    {4045, 4, 2015, "XPS", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_OFFICE12", "ZQDT_OFFICE12_XPS"},  // 119
    {4055, 0xFFFF, 2017, "ONE", 0, 0, ExtractThroughDispatcher, 1, "ZQDT_ONENOTE", QX_DONT_CARE},  // 120
};

// Neither sorted nor free of duplicates, and both lookups over it stop at the first match.
// Category 3006 appears twice, so its description is "WIN32 EXE" and the "UPX EXE" row is passed
// over; the name "lnk" likewise yields 3019 and not 3020. A category may also be absent, as 5014
// is. Add a new row for an existing category or name below the old one unless the answer is meant
// to change.
const SFileTypeName FileTypeNameTable[kFileTypeNameCount] = {
    {1000, "bmp", "Bitmap"},  // 0
    {1001, "fli", "AutoDesk Animator"},  // 1
    {1002, "gif", "GIF"},  // 2
    {1003, "jpeg", "JPEG"},  // 3
    {1004, "pcx", "PCX"},  // 4
    {1005, "tiff", "TIFF"},  // 5
    {1006, "psd", "Adobe PhotoShop"},  // 6
    {1007, "msp", "Microsoft Paint"},  // 7
    {1008, "psp", "Paint Shop Pro"},  // 8
    {1009, "tga", "Targa Image"},  // 9
    {1010, "ppm", "PPM image"},  // 10
    {1011, "png", "PNG image"},  // 11
    {2000, "scrp", "Script"},  // 12
    {2001, "xls", "MS Excel"},  // 13
    {2002, "ppt", "MS PowerPoint"},  // 14
    {2003, "mpp", "MS Project"},  // 15
    {2004, "doc", "MS Word"},  // 16
    {2005, "pdf", "Adobe PDF"},  // 17
    {2006, "rtf", "Microsoft RTF"},  // 18
    {2007, "txt", "Text File"},  // 19
    {2008, "mdb", "Microsoft Access"},  // 20
    {2009, "ps", "Postscript"},  // 21
    {2010, "wp", "WordPerfect"},  // 22
    {2011, "fm", "Frame Maker"},  // 23
    {2012, "xlsx", "MS Excel 2007"},  // 24
    {2013, "pptx", "MS PowerPoint 2007"},  // 25
    {2014, "docx", "MS Word 2007"},  // 26
    {2015, "xps", "XPS"},  // 27
    {2019, "tnef", "Outlook Item(TNEF)"},  // 28
    {2020, "office_xml", "Office XML"},  // 29
    {2021, "pub", "Microsoft publisher document"},  // 30
    {2022, "msg", "Microsoft outlook message"},  // 31
    {3000, "dos_executable", "DOS EXECUTABLE"},  // 32
    {3001, "pklite", "PKLITE"},  // 33
    {3002, "diet", "DIET"},  // 34
    {3003, "lzh", "LZH"},  // 35
    {3004, "lz", "LZEXE"},  // 36
    {3005, "win31_exe", "WIN16 EXE"},  // 37
    {3006, "win32_exe", "WIN32 EXE"},  // 38
    {3007, "os2_exe", "OS2 EXE"},  // 39
    {3008, "win31_dll", "WIN31 DLL"},  // 40
    {3009, "win32_dll", "WIN32 DLL"},  // 41
    {3010, "vxd", "VXD"},  // 42
    {3011, "vxd_os2", "VXD OS2"},  // 43
    {3012, "mips", "NT/MIPS"},  // 44
    {3013, "class", "JAVA Applet"},  // 45
    {3014, "pa_risc", "PA-RISC"},  // 46
    {3015, "lisp", "Compiled LISP"},  // 47
    {3016, "hp_s800", "HP s800"},  // 48
    {3006, "win32_exe", "UPX EXE"},  // 49
    {3017, "amd64_exe", "AMD64 EXE"},  // 50
    {3018, "amd64_dll", "AMD64 DLL"},  // 51
    {3019, "lnk", "Microsoft Shell Link"},  // 52
    {3020, "lnk", "NT/95 shortcut"},  // 53
    {3021, "msi", "MSI"},  // 54
    {4000, "arj", "ARJ"},  // 55
    {4001, "lzw", "LZW"},  // 56
    {4002, "cab", "MS Cabinet"},  // 57
    {4003, "gz", "GNU ZIP"},  // 58
    {4004, "7z", "7 ZIP"},  // 59
    {4006, "cpio", "UNIX CPIO"},  // 60
    {4005, "bz2", "GNU BZIP2"},  // 61
    {4007, "lha", "LHA"},  // 62
    {4008, "rar", "RAR"},  // 63
    {4009, "tar", "TAR"},  // 64
    {4014, "chm", "CHM"},  // 65
    {4010, "zip", "PKZIP"},  // 66
    {4011, "ar", "unix ar archive"},  // 67
    {4012, "arc", "ARC"},  // 68
    {4013, "amg", "Fujitsu AMG"},  // 69
    {4015, "ace", "ACE"},  // 70
    {4016, "jar", "Java Archive"},  // 71
    {5000, "avi", "AVI"},  // 72
    {5001, "wav", "WAV"},  // 73
    {5002, "bnd", "BND"},  // 74
    {5003, "rmi", "RMI"},  // 75
    {5004, "rdi", "RDI"},  // 76
    {5005, "mpeg", "MPEG"},  // 77
    {5006, "qtm", "Quick Time Media"},  // 78
    {5007, "rmf", "Real Media"},  // 79
    {5008, "mp3", "MP3"},  // 80
    {5009, "midi", "MIDI"},  // 81
    {5010, "cmf", "Creative Lab CMF"},  // 82
    {5011, "voc", "Creative Voice Format"},  // 83
    {5012, "swf", "Macromedia Flash"},  // 84
    {5013, "snd", "Audio SND"},  // 85
    {2016, "odx", "Open Office Document"},  // 86
    {2017, "one", "MS OneNote"},  // 87
    {2018, "msofc", "MS Office 2007 2010 unknown type"},  // 88
};

// Each row leads from a file type code to a type and subtype that fit FindFileTypeIndex. For
// example, 12 gives type 6008 with 0xFFFF, which finds the RTF row at index 99. Several codes may
// share one type, as 1 and 47 do, so the map cannot be read backwards.
const SDtTypeMap DtTypeMap[kDtTypeMapCount] = {
    {1, 18, 0xFFFF},
    {47, 18, 0xFFFF},
    {12, 6008, 0xFFFF},
    {16, 6007, 0xFFFF},
    {65, 28, 0xFFFF},
    {82, 28, 0xFFFF},
    {30, 4002, 0xFFFF},
    {8, 6005, 0xFFFF},
    {91, 4045, 0},
};

// Walks the table from the top and returns the first row whose type is equal and whose subtype is
// equal or 0xFFFF. Rows with a definite subtype must therefore stand above the open row of the
// same type. Type 1 with subtype 6 stops at row 110 (MSG), while subtype 3 passes rows 110 to 112
// and ends at 113 (DOC); with 113 moved to the front, every subtype would be DOC. A type without
// an open row can miss: 4045 with subtype 9 finds nothing.
uint32_t FindFileTypeIndex(uint16_t type, int16_t subtype)
{
    // The row's field is unsigned. Without the cast a negative subtype would be compared as a
    // negative int and could never be equal; with it, -1 becomes 0xFFFF, which fits just the open
    // rows.
    const uint16_t sub = static_cast<uint16_t>(subtype);
    for (uint32_t i = 0; i < kFileTypeCount; ++i) {
        const SFileTypeInfo& row = FileTypeTable[i];
        // 0xFFFF is open only in the subtype column. In the type column it is an ordinary value,
        // so row 98 is found for type 0xFFFF and does not catch types that are missing from the
        // table.
        if (row.usType == type && (row.usSubType == 0xFFFF || row.usSubType == sub))
            return i;
    }
    // One past the last row. Callers have to test for it before using the index with
    // GetRowZqdtType or GetRowZqdtSubType.
    return kFileTypeCount;
}

// The pointer leads into the constant table, so it stays valid for the life of the program and is
// not to be freed. An index without a row, including the not-found one, gives null.
const SFileTypeInfo* GetFileTypeInfo(uint32_t index)
{
    return index < kFileTypeCount ? &FileTypeTable[index] : nullptr;
}

// Reads the row without a range check, so the index must be below kFileTypeCount. Pass a result of
// FindFileTypeIndex only after IsInvalidFileTypeIndex has ruled out the not-found value.
uint16_t GetRowZqdtType(uint32_t index)
{
    return FileTypeTable[index].usType;
}

// Has the same precondition as GetRowZqdtType. The value is the row's own subtype, not the one
// that was looked up: a lookup of type 1 with subtype 3 lands on row 113 and reads back 0xFFFF.
uint16_t GetRowZqdtSubType(uint32_t index)
{
    return FileTypeTable[index].usSubType;
}

// Expects the extension without its dot: "TXT" matches in any case, ".txt" does not. Null counts
// as no match.
bool IsPlainTextExtension(const char* extension)
{
    if (!extension)
        return false;
    for (const char* ext : {"txt", "log", "ini"})
        if (strcasecmp(extension, ext) == 0)
            return true;
    return false;
}

// The extension matters only when there is no row. With the not-found index, "log" gives 2007, the
// category of the plain text row, while "dat" or null gives -1. Row 98 is a row like any other, so
// its index gives 6000 whatever the extension says.
int32_t GetFileTypeCategory(uint32_t index, const char* extension)
{
    if (index < kFileTypeCount)
        return static_cast<int32_t>(FileTypeTable[index].uiCategoryId);
    return IsPlainTextExtension(extension) ? 2007 : -1;
}

// Expects a category id, not a row index. A category missing from the name table gets the fallback
// text, so the result is never null and can be printed as it is.
const char* GetFileTypeDescription(uint32_t categoryId)
{
    for (const SFileTypeName& row : FileTypeNameTable)
        if (row.uiCategoryId == categoryId)
            return row.pszDescription;
    return "unknown type";
}

// Compares the short names of FileTypeNameTable without regard to case; descriptions and the names
// in FileTypeTable play no part. "ZIP" gives 4010, but "PKZIP", which is a description, and
// "UPX_EXE", which is a row name, give -1, as null does.
int32_t GetFileTypeIdByName(const char* name)
{
    if (!name)
        return -1;
    for (const SFileTypeName& row : FileTypeNameTable)
        if (strcasecmp(row.pszName, name) == 0)
            return static_cast<int32_t>(row.uiCategoryId);
    return -1;
}

uint32_t GetFileTypeCount()
{
    return kFileTypeCount;
}

// Counts rows and not distinct categories, since a category can occur more than once.
uint32_t GetFileTypeNameCount()
{
    return kFileTypeNameCount;
}

// The same number as GetFileTypeCount, offered under the meaning that FindFileTypeIndex gives it.
// The two must stay equal, because the range checks here treat everything from that number up as
// having no row.
uint32_t GetFileTypeNotFoundIndex()
{
    return kFileTypeCount;
}

// Covers the not-found index and all larger values alike, which is why it tests a range and not
// equality.
bool IsInvalidFileTypeIndex(uint32_t index)
{
    return index >= kFileTypeCount;
}

// The flag belongs to the row, not to the category: category 3003 is marked as an archive for type
// 7 with subtype 14 but not for type 5 with subtype 3. Ask by index, then, and not by category.
// Without a row the answer is 0.
uint8_t IsArchiveType(uint32_t index)
{
    return index < kFileTypeCount ? FileTypeTable[index].bArchive : 0;
}

// True when the row is plain text or names an extraction function. That function is the forwarding
// one, which is there from the start, so a true answer does not promise that an extractor has been
// installed; until then the extraction call itself fails with kExtractorNotLoadable.
bool IsTextExtractable(uint32_t index)
{
    if (index >= kFileTypeCount)
        return false;
    return FileTypeTable[index].bPlainText || FileTypeTable[index].pfnExtractText != nullptr;
}

// Also kept per row, and set for only part of the rows that can extract text: the PDF row has it,
// the RTF row does not. An index without a row gives 0.
uint8_t IsEmbedScanType(uint32_t index)
{
    return index < kFileTypeCount ? static_cast<uint8_t>(FileTypeTable[index].bEmbedScan) : 0;
}

bool IsMimeExtractionWanted(uint32_t index)
{
    // The range check comes first, so the option is read only for an index that has a row, and the
    // table access below stays in bounds.
    if (index >= kFileTypeCount || !GetOptionBool("Zqapi_EnableMimeExtraction", true, nullptr))
        return false;
    // Goes by the row's type and not its category. The two types are those of the MIME row (100)
    // and the TNEF row (21); all others get false even with the option on.
    const uint16_t type = FileTypeTable[index].usType;
    return type == 6010 || type == 1001;
}

bool IsTypeWithoutContent(uint32_t)
{
    return false;
}

// Null means that the code has no mapping, so test the pointer before reading it. Code 91 gives
// type 4045 with subtype 0, which FindFileTypeIndex resolves to row 102 and category 2018. The row
// belongs to the constant table and is not to be freed.
const SDtTypeMap* FindDtTypeMapping(uint32_t code)
{
    for (const SDtTypeMap& row : DtTypeMap)
        if (row.uiFileTypeCode == code)
            return &row;
    return nullptr;
}
