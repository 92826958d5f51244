// Text extraction as a service: the text of a file or memory block as named
// UTF-8 pieces, one for a plain text or a document and one per member of a
// container, decomposed by the virus-scan engine with the text-only
// post-extract callback.
#pragma once

#include <cstdint>
#include <vector>

#include "dispatch/EntityRecord.h"
#include "platform/zqapi/zqapi.h"
#include "qx_dedoz.h"

class CMediaBase;

// The pieces in the order they were made; names and texts are malloc'd.
using QxTextPieces = std::vector<tagExtractTextData>;

// Frees every piece's name and text and empties the list.
void FreeTextPieces(QxTextPieces& pieces);

// 0x81D10008 for a null path (name or data), 0x81D10018 for a file that
// cannot be read; else the result of
// processExtractText over a file or memory medium (the block is not copied).
// section (may be null) is a scan section record whose per-message state
// gives the per-section overrides; category gets the type's category id.
int extractTextFromFile(const char* path, int* fileType, signed char flag, QxTextPieces& pieces,
                        tagQxData* section, uint32_t* category);
int extractTextFromMemory(const char* fileName, const uint8_t* data, uint64_t size, int* fileType, signed char flag,
                          QxTextPieces& pieces, tagQxData* section, uint32_t* category);

// The entity's result (0x01D10000 on success). fileType becomes the virus-scan
// type of the recognised row, -2 when the content is neither plain text, a
// document nor a container. Pieces appended before a failure stay. The flag
// has no effect.
int processExtractText(tagSFileEntityInfo& entity, const CMediaBase& media, int& fileType, signed char flag,
                       QxTextPieces& pieces, uint32_t* category);

// The post-extract callback of the service: each member's text as a piece of
// the list in m_pTextOutput (a QxTextPieces). -1 on failure, else 0.
int _postExtractCallbackOnlyText(int64_t context, RESOURCE* member, void* entity);
