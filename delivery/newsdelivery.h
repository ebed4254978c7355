// News and echomail delivery: central delivery's passes for a message in news form and in
// echomail form. Each takes the message's distribution entry out of the chain and delivers the
// message to every area of its area slots and then to the single areas a filter added: news goes
// into the news jobs of the area's UUCP and SOUP links, echomail gets its SEEN-BY and PATH for the
// area, is imported into the area's base and written into the packets of its FTN links. What the
// other side needs is asked for with a new distribution entry and made by translation.
#pragma once

#include <cstdint>
#include <string>

namespace crv {

struct OutFileRecord;

// The news jobs of other units and the routines news and echomail delivery hand articles to.
// While an entry is empty its subscribers get nothing (a line at level 1 says so) and stay open.
// A unit that builds one of them puts its routine into DefaultNewsJobHooks (newsdelivery.cpp).
struct NewsJobHooks {
  // The link's news job with a new article started in it; none when it cannot be created.
  OutFileRecord* (*CreateUucpNewsJob)(uint16_t userRecNr) = nullptr;
  OutFileRecord* (*CreateSoupNewsJob)(uint16_t userRecNr) = nullptr;
  // Ends the article in the job (may finish the job).
  void (*EndUucpArticle)(OutFileRecord* job) = nullptr;
  void (*EndSoupArticle)(OutFileRecord* job) = nullptr;
  // The article for the mail2news gateway at Address: an e-mail destination of the message.
  void (*Mail2News)(const std::string& address) = nullptr;
  // The area's mailing list distributes the message.
  void (*DistributeArticleViaList)(uint16_t areaRecNr) = nullptr;
};
// The entries of this build; the table in use starts as this, tests replace it.
NewsJobHooks DefaultNewsJobHooks();
void SetNewsJobHooks(const NewsJobHooks& hooks);
const NewsJobHooks& GetNewsJobHooks();

// The passes, as central delivery calls them.
void DeliverNews();
void DeliverEchomail();

// Removes the message's distribution entry; true when there is something to deliver.
bool TakeNewsDest();
bool TakeEchoDest();
void DeliverNewsToArea(uint16_t areaRecNr);
void DeliverEchomailToArea(uint16_t areaRecNr);
// A destEchoArea entry for the area is in the chain.
bool IsFilterCopyArea(uint16_t areaRecNr);

// Unit start: forgets the BAG return systems looked up.
void NewsDelivery_Init();

}  // namespace crv
