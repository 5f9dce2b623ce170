// What makes the shared shell the speaker deliverable: its ids, its page, and
// no page for an endpoint whose record offers neither effect.
#include "audio_prop_page.h"
#include "page_strings.h"
#include "ren_page_ext.h"

const PageDeliverable g_pageDeliverable = PageDeliverable::Speaker;

namespace {

bool OffersSpeakerPage() {
  CVXRenderSettings probe(false, FALSE);
  return (probe.m_record.features & (RenderFeature::Stillvox | RenderFeature::EQ)) != 0;
}

}  // namespace

const PropPageDeliverable g_propPageDeliverable = {
    {0x062FB584, 0x32B4, 0x4C6A, {0xA4, 0x6B, 0x2B, 0x45, 0xFD, 0xB3, 0xB1, 0x48}},
    {0x34F60668, 0x2015, 0x40B1, {0xB2, 0xA8, 0x71, 0x51, 0x1F, 0x43, 0xBD, 0xCC}},
    []() -> CVXPageExtBase* { return new (std::nothrow) ren::CVXPageExt(); },
    OffersSpeakerPage,
    L"{062FB584-32B4-4c6a-A46B-2B45FDB3B148}",
    L"{8FCA9774-7A96-4647-A2B3-1417C812869B}",
    L"VXZLRenPage",
    L"VXZLRenPage.DLL",
};
