// Correctly rounded elementary functions; see elementary.h for the contract.
#include "synth/units/elementary.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace minnow {

namespace elementary_detail {

namespace {

// The tables and constants below were computed once with 200-bit arithmetic; each
// double-double entry is the nearest double and the nearest double to the rest.
// 2^(j/128) for j = 0..127, as the nearest double and the nearest double to the rest.
constexpr double kExp2Table[128][2] = {
    {0x1.0000000000000p+0, 0.0},
    {0x1.0163da9fb3335p+0, 0x1.b61299ab8cdb7p-54},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.04315e86e7f85p+0, -0x1.0a31c1977c96ep-54},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0706b29ddf6dep+0, -0x1.c91dfe2b13c27p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.09e3ecac6f383p+0, 0x1.1487818316136p-54},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0cc922b7247f7p+0, 0x1.01edc16e24f71p-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.0fb66affed31bp+0, -0x1.b9bedc44ebd7bp-57},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.12abdc06c31ccp+0, -0x1.1b514b36ca5c7p-58},
    {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},
    {0x1.15a98c8a58e51p+0, 0x1.2406ab9eeab0ap-55},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.18af9388c8deap+0, -0x1.11023d1970f6cp-54},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1bbe084045cd4p+0, -0x1.95386352ef607p-54},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.1ed5022fcd91dp+0, -0x1.1df98027bb78cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.21f49917ddc96p+0, 0x1.2a97e9494a5eep-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.251ce4fb2a63fp+0, 0x1.ac155bef4f4a4p-55},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.284dfe1f56381p+0, -0x1.a4c3a8c3f0d7ep-54},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2b87fd0dad990p+0, -0x1.10adcd6381aa4p-59},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.2ecafa93e2f56p+0, 0x1.1ca0f45d52383p-56},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.32170fc4cd831p+0, 0x1.a9ce78e18047cp-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.356c55f929ff1p+0, -0x1.b5cee5c4e4628p-55},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.38cae6d05d866p+0, -0x1.e958d3c9904bdp-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3c32dc313a8e5p+0, -0x1.efff8375d29c3p-54},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.3fa4504ac801cp+0, -0x1.7d023f956f9f3p-54},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.431f5d950a897p+0, -0x1.1c7dde35f7999p-55},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59},
    {0x1.46a41ed1d0057p+0, 0x1.c944bd1648a76p-54},
    {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},
    {0x1.4a32af0d7d3dep+0, 0x1.9cb62f3d1be56p-54},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4dcb299fddd0dp+0, 0x1.8ecdbbc6a7833p-54},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.516daa2cf6642p+0, -0x1.f768569bd93efp-55},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.551a4ca5d920fp+0, -0x1.d689cefede59bp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.58d12d497c7fdp+0, 0x1.295e15b9a1de8p-55},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5c9268a5946b7p+0, 0x1.c4b1b816986a2p-60},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.605e1b976dc09p+0, -0x1.3e2429b56de47p-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6434634ccc320p+0, -0x1.c483c759d8933p-55},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.68155d44ca973p+0, 0x1.038ae44f73e65p-57},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6c012750bdabfp+0, -0x1.2895667ff0b0dp-56},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.6ff7df9519484p+0, -0x1.83c0f25860ef6p-55},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.73f9a48a58174p+0, -0x1.0a8d96c65d53cp-54},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.780694fde5d3fp+0, 0x1.866b80a02162dp-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7c1ed0130c132p+0, 0x1.f124cd1164dd6p-54},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.80427543e1a12p+0, -0x1.27c86626d972bp-54},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.8471a4623c7adp+0, -0x1.8d684a341cdfbp-55},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.88ac7d98a6699p+0, 0x1.994c2f37cb53ap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8cf3216b5448cp+0, -0x1.0d55e32e9e3aap-56},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.9145b0b91ffc6p+0, -0x1.dd6792e582524p-54},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.95a44cbc8520fp+0, -0x1.64b7c96a5f039p-56},
    {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9a0f170ca07bap+0, -0x1.173bd91cee632p-54},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56},
    {0x1.9e86319e32323p+0, 0x1.824ca78e64c6ep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a309bec4a2d33p+0, 0x1.6305c7ddc36abp-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a799e1330b358p+0, 0x1.bcb7ecac563c7p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ac36bbfd3f37ap+0, -0x1.f9234cae76cd0p-55},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b0e07298db666p+0, -0x1.bdef54c80e425p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b59728de5593ap+0, -0x1.c71dfbbba6de3p-54},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.ba5b030a1064ap+0, -0x1.efcd30e54292ep-54},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.bf2c25bd71e09p+0, -0x1.efdca3f6b9c73p-54},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c40ab5fffd07ap+0, 0x1.b4537e083c60ap-54},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.c8f6d9406e7b5p+0, 0x1.1acbc48805c44p-56},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.cdf0b555dc3fap+0, -0x1.dd83b53829d72p-55},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d2f87080d89f2p+0, -0x1.d487b719d8578p-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.d80e316c98398p+0, -0x1.11ec18beddfe8p-54},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dd321f301b460p+0, 0x1.2da5778f018c3p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e264614f5a129p+0, -0x1.7b627817a1496p-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.e7a51fbc74c83p+0, 0x1.2d522ca0c8de2p-54},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.ecf482d8e67f1p+0, -0x1.c93f3b411ad8cp-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},
    {0x1.f252b376bba97p+0, 0x1.3a1a5bf0d8e43p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.f7bfdad9cbe14p+0, -0x1.dbb12d006350ap-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
    {0x1.fd3c22b8f71f1p+0, 0x1.2eb74966579e7p-57},
};
// For the centres c = 0.75 + i/128, i = 0..96: 1/c rounded to 10 significant bits, and
// -log2 of that rounded inverse as the nearest double and the nearest double to the rest.
constexpr double kLog2Table[97][3] = {
    {0x1.5580000000000p+0, -0x1.a9b835c98c70ap-2, 0x1.98a209c62b89dp-60},
    {0x1.5200000000000p+0, -0x1.9a802391e232fp-2, -0x1.a5db68721ca61p-57},
    {0x1.4e80000000000p+0, -0x1.8b1f835e0b642p-2, 0x1.6bb45a980c7b1p-56},
    {0x1.4b00000000000p+0, -0x1.7b957ac51aac4p-2, -0x1.5d8dbf4fb7319p-56},
    {0x1.4780000000000p+0, -0x1.6be12866f820dp-2, -0x1.6fe5525e7a806p-56},
    {0x1.4480000000000p+0, -0x1.5e48d25f62ab9p-2, -0x1.944752d88f12dp-56},
    {0x1.4180000000000p+0, -0x1.509028ff8e0a2p-2, 0x1.b36e606f18f11p-56},
    {0x1.3e00000000000p+0, -0x1.406463b1b0449p-2, -0x1.d6cbcd10948cdp-56},
    {0x1.3b00000000000p+0, -0x1.32639636b2836p-2, 0x1.947070fc4aa84p-56},
    {0x1.3800000000000p+0, -0x1.24407ab0e073ap-2, 0x1.f6e91ad16ecffp-56},
    {0x1.3500000000000p+0, -0x1.15fa676bb08ffp-2, -0x1.65f8e114f0719p-56},
    {0x1.3200000000000p+0, -0x1.0790adbb03009p-2, -0x1.bc0c69a675517p-56},
    {0x1.2f80000000000p+0, -0x1.f6e456567fe55p-3, -0x1.635174e51785ap-57},
    {0x1.2c80000000000p+0, -0x1.d98a7d8a605a7p-3, 0x1.00001b89bc048p-57},
    {0x1.2a00000000000p+0, -0x1.c0db6cdd94deep-3, -0x1.0389b662673fcp-57},
    {0x1.2700000000000p+0, -0x1.a2f632320b86bp-3, 0x1.ae3bd6c6d42f0p-58},
    {0x1.2480000000000p+0, -0x1.89d0d0ab430cdp-3, 0x1.78917f8d9e4a9p-58},
    {0x1.2200000000000p+0, -0x1.70742d4ef027fp-3, -0x1.4e00e7d6bbf3ep-58},
    {0x1.1f80000000000p+0, -0x1.56df5328d58c5p-3, -0x1.6cb83499ab00ep-57},
    {0x1.1d00000000000p+0, -0x1.3d1146d9a8a64p-3, 0x1.fe991e0a9b8d6p-60},
    {0x1.1a80000000000p+0, -0x1.2309065d29791p-3, -0x1.f3c462c437ad9p-58},
    {0x1.1800000000000p+0, -0x1.08c588cda79e4p-3, 0x1.a7610e40bd6abp-57},
    {0x1.1580000000000p+0, -0x1.dc8b7c49a1ddbp-4, -0x1.e21be2161db6ep-58},
    {0x1.1380000000000p+0, -0x1.b1cd1ecae66e7p-4, 0x1.794b0ad3fcbfbp-58},
    {0x1.1100000000000p+0, -0x1.7beee96b8a281p-4, -0x1.e20d7191aa1fap-59},
    {0x1.0f00000000000p+0, -0x1.507b836033bb7p-4, 0x1.58696424b2e96p-59},
    {0x1.0c80000000000p+0, -0x1.19b74069f5f0ap-4, 0x1.af9fb93447a4bp-58},
    {0x1.0a80000000000p+0, -0x1.db1175160f3b0p-5, 0x1.c29eedb327d37p-59},
    {0x1.0880000000000p+0, -0x1.820a01ac754cbp-5, -0x1.04aea536c4bbcp-61},
    {0x1.0600000000000p+0, -0x1.11cd1d5133413p-5, 0x1.27ebafb056cb9p-61},
    {0x1.0400000000000p+0, -0x1.6e79685c2d22ap-6, 0x1.d6476077b9fbdp-60},
    {0x1.0200000000000p+0, -0x1.6fe50b6ef0851p-7, -0x1.fe38dec005e54p-61},
    {0x1.0000000000000p+0, 0.0, 0.0},
    {0x1.fc00000000000p-1, 0x1.72c7ba20f7327p-7, 0x1.6d746128b1857p-61},
    {0x1.f800000000000p-1, 0x1.743ee861f3556p-6, 0x1.b2a41b08fbe06p-61},
    {0x1.f480000000000p-1, 0x1.0c7b844ef1795p-5, -0x1.59c9b866c92bep-60},
    {0x1.f080000000000p-1, 0x1.6b50e297afccep-5, 0x1.691acf1f63ee9p-63},
    {0x1.ed00000000000p-1, 0x1.beec9151aac2ep-5, 0x1.46c1131f67ab9p-59},
    {0x1.e900000000000p-1, 0x1.0f9a634663addp-4, -0x1.a14f764964077p-59},
    {0x1.e580000000000p-1, 0x1.3a0cf56a06c4bp-4, -0x1.6f2c586eb19d7p-58},
    {0x1.e200000000000p-1, 0x1.64ce26c067157p-4, -0x1.2f06f5b695b1dp-58},
    {0x1.de80000000000p-1, 0x1.8fdf1ca8eea6ap-4, 0x1.a12e4dc05bbd0p-61},
    {0x1.db00000000000p-1, 0x1.bb4102f925394p-4, -0x1.ccd8974a4bbafp-59},
    {0x1.d780000000000p-1, 0x1.e6f50c2d9f754p-4, -0x1.1240160f7777fp-59},
    {0x1.d400000000000p-1, 0x1.097e38ce60649p-3, 0x1.5d243efd93259p-58},
    {0x1.d100000000000p-1, 0x1.1c7e77dde33dcp-3, -0x1.d3a3b25b10722p-57},
    {0x1.cd80000000000p-1, 0x1.32d13e4692eb7p-3, -0x1.50357f3ae4f03p-57},
    {0x1.ca80000000000p-1, 0x1.46163957af02ep-3, -0x1.53d6d70c42bb1p-57},
    {0x1.c700000000000p-1, 0x1.5cba53a0762edp-3, 0x1.a8e6b40f5e2f6p-58},
    {0x1.c400000000000p-1, 0x1.7046031c79f85p-3, -0x1.0798d1aa21694p-57},
    {0x1.c100000000000p-1, 0x1.83f304cdc5aa7p-3, -0x1.1ccd0e0880232p-57},
    {0x1.be00000000000p-1, 0x1.97c1cb13c7ec1p-3, -0x1.e95734abd2fccp-57},
    {0x1.bb00000000000p-1, 0x1.abb2ca9ec7472p-3, 0x1.8b38644a4210ep-57},
    {0x1.b800000000000p-1, 0x1.bfc67a7fff4ccp-3, 0x1.bc0af7b82e7d7p-61},
    {0x1.b500000000000p-1, 0x1.d3fd543a4ad5cp-3, 0x1.e9372473abc66p-57},
    {0x1.b200000000000p-1, 0x1.e857d3d361368p-3, -0x1.086fce864a1f6p-57},
    {0x1.af00000000000p-1, 0x1.fcd677e5ac81dp-3, -0x1.2234497dc6cc2p-58},
    {0x1.ac80000000000p-1, 0x1.070352293d724p-2, 0x1.a3dbbb501d11cp-56},
    {0x1.a980000000000p-1, 0x1.11646e7791469p-2, 0x1.5c2b07d3a4bcap-56},
    {0x1.a700000000000p-1, 0x1.1a190a5d674a0p-2, 0x1.a3174c8d0586bp-56},
    {0x1.a400000000000p-1, 0x1.249cd2b13cd6cp-2, 0x1.34107c0e54aedp-56},
    {0x1.a180000000000p-1, 0x1.2d6eb4152324fp-2, 0x1.7401bd90df5edp-56},
    {0x1.9f00000000000p-1, 0x1.364e2511cc821p-2, -0x1.87bf1007a1695p-57},
    {0x1.9c00000000000p-1, 0x1.4106017c3eca3p-2, -0x1.c658d602e66b0p-56},
    {0x1.9980000000000p-1, 0x1.4a03dcbd2e1bep-2, -0x1.b7c372887e950p-57},
    {0x1.9700000000000p-1, 0x1.530fd08f29fa7p-2, 0x1.3a165011f3d1fp-59},
    {0x1.9480000000000p-1, 0x1.5c2a096a135dcp-2, 0x1.a6611219048acp-57},
    {0x1.9200000000000p-1, 0x1.6552b49986277p-2, 0x1.ac9080333c605p-56},
    {0x1.8f80000000000p-1, 0x1.6e8a004221b1fp-2, -0x1.9a74f0d147b09p-56},
    {0x1.8d00000000000p-1, 0x1.77d01b66fbd37p-2, -0x1.6d8d6e54d428bp-56},
    {0x1.8b00000000000p-1, 0x1.7f462e58e1688p-2, 0x1.412d04e355531p-57},
    {0x1.8880000000000p-1, 0x1.88a76b7e549c6p-2, -0x1.b57298d22ef3bp-56},
    {0x1.8600000000000p-1, 0x1.921800924dd3bp-2, 0x1.fdc46af571993p-56},
    {0x1.8400000000000p-1, 0x1.99b072a96c6b2p-2, 0x1.bca36fd02def0p-56},
    {0x1.8180000000000p-1, 0x1.a33d25fcb1facp-2, 0x1.d764b2375993ep-57},
    {0x1.7f80000000000p-1, 0x1.aaec59dadadbep-2, -0x1.30cd23b539c13p-62},
    {0x1.7d00000000000p-1, 0x1.b495d4e9185f7p-2, 0x1.4bcb97f73b85ap-56},
    {0x1.7b00000000000p-1, 0x1.bc5c5489254ccp-2, -0x1.8a87a168550fep-56},
    {0x1.7880000000000p-1, 0x1.c62346dca1dfep-2, -0x1.78ac9f731501fp-56},
    {0x1.7680000000000p-1, 0x1.ce01a12f5d8d1p-2, 0x1.f5fdec0d3c209p-58},
    {0x1.7480000000000p-1, 0x1.d5eac4d463d7ep-2, -0x1.eba62c34c35a7p-58},
    {0x1.7280000000000p-1, 0x1.dddecf870c4c1p-2, 0x1.af9767a01fc61p-56},
    {0x1.7000000000000p-1, 0x1.e7df5fe538ab3p-2, 0x1.3bed456b24ed1p-56},
    {0x1.6e00000000000p-1, 0x1.efec61b011f85p-2, 0x1.6d261f1753e0bp-56},
    {0x1.6c00000000000p-1, 0x1.f804ae8d0cd02p-2, -0x1.9ca1a3202b3d7p-56},
    {0x1.6a00000000000p-1, 0x1.0014332be0033p-1, -0x1.7398fe685f171p-55},
    {0x1.6800000000000p-1, 0x1.042bd4b9a7c99p-1, -0x1.9c32630008a1fp-55},
    {0x1.6600000000000p-1, 0x1.08494c66b8ef0p-1, -0x1.f47806a0e4105p-56},
    {0x1.6400000000000p-1, 0x1.0c6caaf0c5597p-1, -0x1.8a33c25e8e226p-59},
    {0x1.6200000000000p-1, 0x1.1096015dee4dap-1, -0x1.3aec658457c41p-56},
    {0x1.6080000000000p-1, 0x1.13b8f7444275cp-1, -0x1.5b36ac1e76d4cp-55},
    {0x1.5e80000000000p-1, 0x1.17ece9555fd72p-1, 0x1.5301797aee1edp-58},
    {0x1.5c80000000000p-1, 0x1.1c27039d8572ep-1, 0x1.27f3228456fcdp-59},
    {0x1.5b00000000000p-1, 0x1.1f56ac9ed9a8dp-1, 0x1.fed1ada5a6bddp-57},
    {0x1.5900000000000p-1, 0x1.239bb9203bcc3p-1, 0x1.a3288a7d1dafcp-56},
    {0x1.5700000000000p-1, 0x1.27e72080fcde6p-1, -0x1.99805b0aec3bbp-56},
    {0x1.5580000000000p-1, 0x1.2b23e51b39c7bp-1, 0x1.98a209c62b89dp-60},
};
// atan(i/16) for i = 0..16, as the nearest double and the nearest double to the rest.
constexpr double kAtanTable[17][2] = {
    {0.0, 0.0},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.0657e94db30d0p-1, -0x1.d5b495f6349e6p-56},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};
constexpr double kHalfPiHi = 0x1.921fb54442d18p+0;
constexpr double kHalfPiLo = 0x1.1a62633145c07p-54;
constexpr double kHalfPiPart1 = 0x1.921fb54000000p+0;
constexpr double kHalfPiPart2 = 0x1.10b4610000000p-30;
constexpr double kHalfPiPart3 = 0x1.a626330000000p-58;
constexpr double kHalfPiPart4 = 0x1.45c06e0e68948p-86;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kInvLn2Hi = 0x1.7154400000000p+0; // 19 significant bits
constexpr double kInvLn2Lo = 0x1.b295c17f0bbbfp-19;

// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to an
// integer, to nearest with ties to even, without any library call.
constexpr double kRoundShift = 0x1.8p52;

inline double nearestInteger(double x) {
    return (x + kRoundShift) - kRoundShift;
}

// Knuth's two-sum: s + e == a + b exactly.
inline Pair twoSum(double a, double b) {
    const double s = a + b;
    const double bv = s - a;
    const double av = s - bv;
    return {s, (a - av) + (b - bv)};
}

// Dekker's fast two-sum, for |a| >= |b| (or a == 0): s + e == a + b exactly.
inline Pair fastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// Veltkamp's split of a double into two halves of 26 and 27 bits: hi + lo == a.
inline Pair split(double a) {
    constexpr double kSplitter = 0x1p27 + 1.0;
    const double c = kSplitter * a;
    const double high = c - (c - a);
    return {high, a - high};
}

// Dekker's product without a fused multiply-add: p + e == a * a exactly.
inline Pair twoSquare(double a) {
    const Pair h = split(a);
    const double p = a * a;
    return {p, ((h.hi * h.hi - p) + 2.0 * h.hi * h.lo) + h.lo * h.lo};
}

// Dekker's product of two doubles: p + e == a * b exactly.
inline Pair twoProduct(double a, double b) {
    const Pair x = split(a);
    const Pair y = split(b);
    const double p = a * b;
    return {p, (((x.hi * y.hi - p) + x.hi * y.lo) + x.lo * y.hi) + x.lo * y.lo};
}

// num / den as the rounded quotient and the rest of it: num - q den is exact (q den
// is within a few units of num), so only the tiny rest is rounded.
inline Pair quotient(double num, double den) {
    const double q = num / den;
    const Pair p = twoProduct(q, den);
    return {q, ((num - p.hi) - p.lo) / den};
}

// 2^k for an integer k within the range of normal doubles.
inline double powerOfTwo(int32_t k) {
    return std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52);
}

constexpr uint32_t kFloatSign = 0x80000000u;
constexpr uint32_t kFloatMagnitude = 0x7FFFFFFFu;
constexpr uint32_t kFloatInfinity = 0x7F800000u;

// The value a float bit pattern stands for when rounding: the infinities stand for
// +-2^128, the first value beyond the largest float, so that the midpoint between the
// largest float and infinity is found like any other.
inline double roundingValue(uint32_t bits) {
    if ((bits & kFloatMagnitude) == kFloatInfinity) {
        return (bits & kFloatSign) != 0 ? -0x1p128 : 0x1p128;
    }
    return std::bit_cast<float>(bits);
}

} // namespace

float roundToFloat(double hi, double lo) {
    const Pair sum = fastTwoSum(hi, lo);
    const double s = sum.hi;
    const float f = static_cast<float>(s);
    // The common case, decided at once: s in the range of normal floats and not exactly
    // halfway between two of them (its 29 bits below a float's last place are not
    // 1000...0). The conversion then rounded hi + lo correctly.
    constexpr uint64_t kBelowFloat = (1ull << 29) - 1;
    constexpr uint64_t kHalfway = 1ull << 28;
    constexpr uint64_t kSmallestNormalExponent = 1023 - 126; // biased, in the double
    const uint64_t sBits = std::bit_cast<uint64_t>(s);
    const uint64_t sExponent = (sBits >> 52) & 0x7FF;
    const uint32_t fMagnitude = std::bit_cast<uint32_t>(f) & kFloatMagnitude;
    if ((sBits & kBelowFloat) != kHalfway && sExponent >= kSmallestNormalExponent &&
        fMagnitude < kFloatInfinity) {
        return f;
    }
    if (sum.lo == 0.0) {
        return f;
    }
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    const double fv = roundingValue(bits);
    if (fv == s) {
        return f; // s is a float: the tiny rest cannot carry it past a midpoint
    }
    // The neighbour of f on the side of s: one step away from or towards zero.
    uint32_t other;
    if ((bits & kFloatMagnitude) == 0) {
        other = s > 0.0 ? 1u : kFloatSign | 1u;
    } else {
        const bool awayFromZero = (s > fv) == ((bits & kFloatSign) == 0);
        other = awayFromZero ? bits + 1u : bits - 1u;
    }
    const double ov = roundingValue(other);
    if (s - fv != ov - s) {
        return f; // not exactly halfway: the conversion rounded correctly
    }
    // Exactly halfway between two floats: the sign of the rest says on which side the
    // true value lies.
    return (sum.lo > 0.0) == (ov > fv) ? std::bit_cast<float>(other) : f;
}

Exp2Parts exp2Parts(double x) {
    // x = n/128 + r with |r| <= 1/256, all exact; 2^x = 2^(n div 128) * T[n mod 128] * 2^r.
    const double t = x * 128.0;
    const double n = nearestInteger(t);
    const double r = (t - n) * (1.0 / 128.0);
    const int32_t ni = static_cast<int32_t>(n);
    const int32_t j = ni & 127;
    const int32_t k = (ni - j) / 128;
    // 2^r - 1 = sum of (r ln 2)^i / i!, i = 1..5, evaluated in two halves: the first term
    // left out is below 2^-60.
    const double r2 = r * r;
    const double q = (r * 0x1.62e42fefa39efp-1 + r2 * (0x1.ebfbdff82c58fp-3 + r * 0x1.c6b08d704a0c0p-5)) +
                     (r2 * r2) * (0x1.3b2ab6fba4e77p-7 + r * 0x1.5d87fe78a6731p-10);
    const double hi = kExp2Table[j][0];
    const double lo = kExp2Table[j][1];
    return {{hi, hi * q + (lo + lo * q)}, k};
}

Pair log2Pair(float x) {
    // x = 2^m * f with f in [0.75, 1.5); f = c (1 + t) with c from the table, whose
    // inverse has 10 significant bits so that f * inverse and t are exact.
    const uint64_t bits = std::bit_cast<uint64_t>(static_cast<double>(x));
    int32_t m = static_cast<int32_t>(bits >> 52) - 1023;
    double f = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    if (f >= 1.5) {
        f *= 0.5;
        m += 1;
    }
    const int32_t i = static_cast<int32_t>((f - 0.75) * 128.0 + 0.5);
    const double t = f * kLog2Table[i][0] - 1.0;
    // log2(1 + t) = t / ln 2 + t^2 B(t); t times the 19-bit head of 1/ln 2 is exact.
    const double head = t * kInvLn2Hi;
    const double b =
        -0x1.71547652b82fep-1 +
        t * (0x1.ec709dc3a03fdp-2 +
             t * (-0x1.71547652b82fep-2 +
                  t * (0x1.2776c50ef9bfep-2 +
                       t * (-0x1.ec709dc3a03fdp-3 +
                            t * (0x1.a61762a7aded9p-3 + t * (-0x1.71547652b82fep-3 + t * 0x1.484b13d7c02a9p-3))))));
    const double tail = t * kInvLn2Lo + t * t * b;
    const Pair a = twoSum(static_cast<double>(m), kLog2Table[i][1]);
    const Pair s = twoSum(a.hi, head);
    return {s.hi, ((a.lo + s.lo) + kLog2Table[i][2]) + tail};
}

namespace {

// atan d - d = d^3 (-1/3 + d^2/5 - ...) for |d| <= 1/16: the first term left out,
// d^19/19, is below 2^-62 of d.
inline double atanTail(double d) {
    const double z = d * d;
    const double s =
        -0x1.5555555555555p-2 +
        z * (0x1.999999999999ap-3 +
             z * (-0x1.2492492492492p-3 +
                  z * (0x1.c71c71c71c71cp-4 +
                       z * (-0x1.745d1745d1746p-4 +
                            z * (0x1.3b13b13b13b14p-4 + z * (-0x1.1111111111111p-4 + z * 0x1.e1e1e1e1e1e1ep-5))))));
    return d * (z * s);
}

} // namespace

Pair atanPair(float x) {
    const double a = std::bit_cast<float>(std::bit_cast<uint32_t>(x) & kFloatMagnitude);
    if (a < 0.0625) {
        return {a, atanTail(a)};
    }
    if (a <= 1.0) {
        // atan a = atan c + atan d, c = i/16 the nearest table point, d = (a - c)/(1 + a c)
        // with an exact numerator and denominator; |d| <= 1/32. d is kept as a pair and
        // added to the table's head exactly, so that what is left rounded is tiny.
        const int32_t i = static_cast<int32_t>(a * 16.0 + 0.5);
        const double c = i * (1.0 / 16.0);
        const Pair d = quotient(a - c, 1.0 + a * c);
        const Pair s = twoSum(kAtanTable[i][0], d.hi);
        return {s.hi, s.lo + (kAtanTable[i][1] + (d.lo + atanTail(d.hi)))};
    }
    if (a > 16.0) {
        // atan a = pi/2 - atan(1/a).
        const double d = 1.0 / a;
        return {kHalfPiHi, kHalfPiLo - (d + atanTail(d))};
    }
    // atan a = pi/2 - atan c - atan d for the table point c nearest 1/a, with
    // d = (1/a - c)/(1 + c/a) = (1 - a c)/(a + c): again an exact numerator and denominator.
    const int32_t i = static_cast<int32_t>(16.0 / a + 0.5);
    const double c = i * (1.0 / 16.0);
    const Pair d = quotient(1.0 - a * c, a + c);
    const Pair s = twoSum(kHalfPiHi, -kAtanTable[i][0]);
    const Pair t = twoSum(s.hi, -d.hi);
    return {t.hi, t.lo + ((s.lo + (kHalfPiLo - kAtanTable[i][1])) - (d.lo + atanTail(d.hi)))};
}

Pair sinCosPair(float x, bool cosine) {
    // x = k pi/2 + r, |r| <= pi/4, with pi/2 in four parts: k times each of the first
    // three (28 significant bits each) is exact for |k| < 2^25.
    const double xd = x;
    const double k = nearestInteger(xd * kTwoOverPi);
    const Pair s1 = twoSum(xd - k * kHalfPiPart1, -(k * kHalfPiPart2));
    const Pair s2 = twoSum(s1.hi, -(k * kHalfPiPart3));
    const Pair r = fastTwoSum(s2.hi, (s1.lo + s2.lo) - k * kHalfPiPart4);
    const int32_t quadrant = static_cast<int32_t>(static_cast<int64_t>(k) & 3);
    // sin x and cos x are +-sin r or +-cos r by quadrant.
    const bool useCos = cosine != ((quadrant & 1) != 0);
    const bool negate = cosine ? (quadrant == 1 || quadrant == 2) : (quadrant >= 2);
    Pair result;
    if (useCos) {
        // cos r = 1 - r^2/2 + r^4 C(r^2), with r^2 exact; the first term left out, r^22/22!,
        // is below 2^-68.
        const Pair z = twoSquare(r.hi);
        const double c =
            0x1.5555555555555p-5 +
            z.hi * (-0x1.6c16c16c16c17p-10 +
                    z.hi * (0x1.a01a01a01a01ap-16 +
                            z.hi * (-0x1.27e4fb7789f5cp-22 +
                                    z.hi * (0x1.1eed8eff8d898p-29 +
                                            z.hi * (-0x1.93974a8c07c9dp-37 +
                                                    z.hi * (0x1.ae7f3e733b81fp-45 +
                                                            z.hi * (-0x1.6827863b97d97p-53 +
                                                                    z.hi * 0x1.e542ba4020225p-62)))))));
        const Pair head = twoSum(1.0, -0.5 * z.hi);
        result = {head.hi, ((head.lo - 0.5 * z.lo) + z.hi * z.hi * c) - r.hi * r.lo};
    } else {
        // sin r = r + r^3 S(r^2); the first term left out, r^21/21!, is below 2^-63 of r.
        const double z = r.hi * r.hi;
        const double s =
            -0x1.5555555555555p-3 +
            z * (0x1.1111111111111p-7 +
                 z * (-0x1.a01a01a01a01ap-13 +
                      z * (0x1.71de3a556c734p-19 +
                           z * (-0x1.ae64567f544e4p-26 +
                                z * (0x1.6124613a86d09p-33 +
                                     z * (-0x1.ae7f3e733b81fp-41 +
                                          z * (0x1.952c77030ad4ap-49 + z * -0x1.2f49b46814157p-57)))))));
        result = {r.hi, r.lo * (1.0 - 0.5 * z) + r.hi * (z * s)};
    }
    if (negate) {
        result = {-result.hi, -result.lo};
    }
    return result;
}

} // namespace elementary_detail

namespace {

using elementary_detail::Pair;
using elementary_detail::roundToFloat;

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kMagnitude = 0x7FFFFFFFu;
constexpr uint32_t kInfinityBits = 0x7F800000u;
constexpr float kFloatInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

inline bool isNaN(float x) {
    return (std::bit_cast<uint32_t>(x) & kMagnitude) > kInfinityBits;
}

} // namespace

float exp2Rounded(float x) {
    if (isNaN(x)) {
        return x + x;
    }
    if (x >= 128.0f) {
        return kFloatInfinity; // 2^128 and beyond overflow
    }
    if (x <= -150.0f) {
        return 0.0f; // at most half the smallest subnormal: rounds to 0
    }
    const elementary_detail::Exp2Parts p = elementary_detail::exp2Parts(x);
    const double scale = elementary_detail::powerOfTwo(p.exponent);
    return roundToFloat(p.value.hi * scale, p.value.lo * scale);
}

float log2Rounded(float x) {
    if (isNaN(x)) {
        return x + x;
    }
    if (x == 0.0f) {
        return -kFloatInfinity;
    }
    if (x < 0.0f) {
        return kNaN;
    }
    if (x == kFloatInfinity) {
        return x;
    }
    const Pair p = elementary_detail::log2Pair(x);
    return roundToFloat(p.hi, p.lo);
}

float sinRounded(float x) {
    if (x == 0.0f || isNaN(x)) {
        return x + x; // keeps the sign of zero
    }
    if ((std::bit_cast<uint32_t>(x) & kMagnitude) == kInfinityBits) {
        return kNaN;
    }
    const Pair p = elementary_detail::sinCosPair(x, false);
    return roundToFloat(p.hi, p.lo);
}

float cosRounded(float x) {
    if (isNaN(x)) {
        return x + x;
    }
    if ((std::bit_cast<uint32_t>(x) & kMagnitude) == kInfinityBits) {
        return kNaN;
    }
    const Pair p = elementary_detail::sinCosPair(x, true);
    return roundToFloat(p.hi, p.lo);
}

float atanRounded(float x) {
    if (x == 0.0f || isNaN(x)) {
        return x + x;
    }
    const Pair p = elementary_detail::atanPair(x);
    const float magnitude = roundToFloat(p.hi, p.lo);
    return (std::bit_cast<uint32_t>(x) & kSignBit) != 0 ? -magnitude : magnitude;
}

uint32_t nearestIntegerExp2(double x, int32_t scale) {
    constexpr uint32_t kTopBit = 0x80000000u;
    if (!(x < 1048576.0) || x + scale >= 31.0) {
        return kTopBit; // 2^31 or more, or NaN
    }
    if (x + scale < -2.0) {
        return 0; // below 1/4
    }
    const elementary_detail::Exp2Parts p = elementary_detail::exp2Parts(x);
    const double factor = elementary_detail::powerOfTwo(p.exponent + scale);
    const Pair v = elementary_detail::fastTwoSum(p.value.hi * factor, p.value.lo * factor);
    const double hi = v.hi;
    const double lo = v.lo;
    double n = elementary_detail::nearestInteger(hi);
    // hi - n is exact; the rest decides when hi + lo lies on the other side of a half.
    const double d = (hi - n) + lo;
    if (d > 0.5) {
        n += 1.0;
    } else if (d < -0.5) {
        n -= 1.0;
    } else if (d == 0.5 || d == -0.5) {
        n = elementary_detail::nearestInteger(hi + lo); // an exact half: ties to even
    }
    return n >= 2147483648.0 ? kTopBit : static_cast<uint32_t>(static_cast<int64_t>(n));
}

} // namespace minnow
