// Attachment processing: the true type of one attachment (or of a base64
// part found in a text), its file attributes for the DLP file-attribute
// scan, and then one of three roads: plain text to the entity scan, a
// document through its text extractor, a container through the virus-scan
// engine's decomposition, whose callbacks take every member the same way.
#pragma once

#include "dispatch/EntityRecord.h"
#include "dispatch/ZqapiWrapper.h"

class CMediaBase;

// The record set up by CFilterDispatcher::ProcessAttachmentMedia. Returns
// m_nResult at every exit; after a walk that did not fail itself, the first
// member-scan failure the callbacks kept.
int _processAttachment(tagSFileEntityInfo* entity, CZqapiWrapper& wrapper, const CMediaBase& media);
