// The codes of the characters that may carry a punctuation stroke: a dot
// or comma written against them can be read as part of them.
#include "signing/recog/span_classification.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

// Each character here is one 16-bit code, and the string must stay sorted by code value with no
// repeats, so a new character goes in at its place by code and the count below changes with it.
constexpr char16_t kPunctAbsorbingCodes[] =
    u"下不东丢久么乐乓乡买云亥亦京亭亲人仆从以仿休众优会似余你供侦侧侩侯俄保俞"
    u"修俱倒倔候债倾停偷偿傈傍傻僚僳入公六共关兴兵其具典兹兼冀冬决冻凉凛出击划"
    u"则刚创删判刨别刮到刹刺刻刽剁剂剃削剐剑剔剥剧剩割剿劈办协卖卜卞卡卧压厌原"
    u"厦去县参只叭吓吴吹呆员咳哄哥哦哺唉唤喇喉喷喻嗅嗓嗽嘎嘛嘶嘿噪坊坎坏块坛坝"
    u"垛埃埔域堕堡堪填处外大天太夫央失头奈契奖套奠奥妖妨姨娥娱媒媳嫉嫌孙孩宋宏"
    u"宗宝实宾寄寅密寐寞察寥寨将小尔尖尝尤就尺尽层屈屎履岔岭岳峡峦峨峻崇嵌巢帐"
    u"帜帧庆床废庶廉廖弘张弥弦强形彤彦彩彪彬彭彰影徐德心忌忍志忘忠忧快念忽忿怀"
    u"态怂怎怒思怠急怨怯总恋恐恕恢恩恭息恳恶恿悉悠患您悬悲惊惑惠惧惨惩惫惯想惹"
    u"愁愈愉意愚感愤愿慈慎慕慧慰憋憨憾懊懒我或战截戳房扑扒扬扰扶抉抿拆拙拟拣拱"
    u"挨捌捕损换捻掀掌掘掠探掣掺揉搔搽摆摇摈摩摸摹撅撑撕撩撰撼操擦攀攒斑斥斯方"
    u"旁族旗映景晾木朱朴朵杀杂杉杖条来杨杯杰松枉林果架某柒染柔柴标栈栋栗株核案"
    u"桌桑梨梭棋棕棠森棵楔楞榆榜模横欠次欢欣欧欲欺款歇歉歌步殃殊残殖毖民氓汰沁"
    u"沃泉法泵洪浅浊测浦涂涉涣涤涨涩淋淫深添渍渗渝渠湛溃溅源溪滁滇滋滤滦滨漂演"
    u"漠漱漾潦澎澡澳濒灰灵灸炊炔炙炭炸点炼炽烁烈烘烛烦烩烬热烹焕焦然煎煞煤煮熄"
    u"熊熏熙熟熬燃燎燕燥爽片犊犹狂狈独狭献猴獭玄玉玖环珍珐珠琐琳琴琵琼瑟瑶甚甫"
    u"畅疚疹疾痪癌癸真眠眩眯睬瞧矢矣砍砾础硕碘碟碳磁磅磺礁示祟票祭禁禾私秉秧秩"
    u"积称稳穆穗穴突窍窑窟竣笑筷箕箭篆簇簧米类粟粪糕糜系紊素索紧紫累絮繁纂纵纺"
    u"线练织终绘绦绩续综缺罢美羔羚羡羹翼耘耪职联聪肤肪胀胁脑脯脸腆腮腺膀膘膜膨"
    u"臆臭舆舔舷芯苏英茁茂茧茨茶荚莆莎莫莱获莹菜萤萧萨葱蒜蒲蒸蔗蔡蕉蕊藻蘸虑虞"
    u"虫虽虾蚀蚕蚜蚤蛋蛛蛮蛰蛾蜜蝶融螟螺蟹蠢衡补衫袄裸褂襟覆触讣认讼访诀识诉诊"
    u"诛该误读课谅谋谍谚谣谤谦谬贝贞负贡责账货质贪贯贱贵贷贸费贺贾赁资赊赎赏赖"
    u"赘赚赛赞赣赤赫赴趁趴跃跌践跺踩踪躁躲软载辅输酝酞酥酸采金钡钦钱铁铡铺锁锨"
    u"镁镇镍镑镣镰长队防际陆陈除陨隐隙集霖靳页顶顷项顺须顽顾顿颁颂预颅领颇颈颊"
    u"颐频颓颖颗题颜额颠颤颧饮饯饿馈驮骇验骏骚骡骸鬃鲸鳃鹿麓麻黄黑默鼎鼠龄龚";
// The 1 taken off is the literal's closing zero, which would break the ascending order at the end.
constexpr int32_t kPunctAbsorbingCount = sizeof(kPunctAbsorbingCodes) / sizeof(kPunctAbsorbingCodes[0]) - 1;
static_assert(kPunctAbsorbingCount == 863);

// An equal neighbour fails as well, so a repeated character stops the build.
constexpr bool Ascending(const char16_t* codes, int32_t count) {
  for (int32_t i = 1; i < count; ++i) {
    if (codes[i - 1] >= codes[i]) return false;
  }
  return true;
}
static_assert(Ascending(kPunctAbsorbingCodes, kPunctAbsorbingCount), "searched by binary search");

}  // namespace

bool IsPunctAbsorbingCode(uint32_t code) {
  // Without this test the cast would drop the high bits: 0x14E0B would become 0x4E0B, the first
  // entry, and match.
  if (code > 0xFFFF) return false;
  const auto key = static_cast<uint16_t>(code);
  return RecogBinarySearch(&key, kPunctAbsorbingCodes, kPunctAbsorbingCount, 2, RecogCompareU16) >= 0;
}

}  // namespace qz::recog
