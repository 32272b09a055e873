-- The company's business domains and their policies, seeded from the domain
-- catalogue 1.0.1 that the app carries (ui/catalogue/catalogue.ts says the
-- same; the schema tests compare the two). Administrators switch domains on
-- and off; the policy row is what the AI service applies to a question.

create table if not exists public.domains (
  id text primary key check (private.is_domain_id(id)),
  name text not null check (char_length(name) between 1 and 120),
  group_name text not null check (group_name in ('Corporate / Office', 'Manufacturing Plant', 'Common (Office & Plant)')),
  icon text not null check (icon ~ '^[a-z][a-z0-9_]{0,39}$'),
  sort_order integer not null unique check (sort_order >= 1),
  enabled boolean not null default true,
  default_tier text not null check (default_tier in ('premium', 'standard', 'economy')),
  default_daily_tokens bigint not null check (default_daily_tokens between 1 and 1000000000),
  max_output_tokens integer not null check (max_output_tokens between 1 and 64000),
  file_max_output_tokens integer not null check (file_max_output_tokens between 1 and 64000),
  temperature numeric(3, 2) not null check (temperature between 0 and 2),
  updated_at timestamptz not null default now()
);

alter table public.domains enable row level security;
revoke all on table public.domains from public, anon, authenticated, service_role;

-- A domain's rules as one catalogue entry (name, inScope, outScope, exports,
-- blockPatterns, reviewPatterns, refusal, …). The newest active row counts;
-- older rows stay as the history of what was applied.
create table if not exists public.domain_policies (
  id uuid primary key default gen_random_uuid(),
  domain_id text not null references public.domains (id),
  catalogue_version text not null check (catalogue_version ~ '^[\u0020-\u007e]{1,40}$'),
  policy_json jsonb not null check (
    jsonb_typeof(policy_json) = 'object'
    and jsonb_typeof(policy_json -> 'name') = 'string'
    and jsonb_typeof(policy_json -> 'inScope') = 'array'
    and jsonb_typeof(policy_json -> 'exports') = 'array'),
  active boolean not null default true,
  created_at timestamptz not null default now()
);
create index if not exists domain_policies_active on public.domain_policies (domain_id, created_at desc) where active;

alter table public.domain_policies enable row level security;
revoke all on table public.domain_policies from public, anon, authenticated, service_role;

-- The seed: what every entry shares, then each domain's own fields in sort
-- order. A policy is the entry as the app's catalogue builds it.
with shared as (
  select $catalogue$
{
  "version": "1.0.1",
  "tiers": {
    "premium": {
      "dailyTokens": 150000,
      "maxOutputTokens": 4096
    },
    "standard": {
      "dailyTokens": 100000,
      "maxOutputTokens": 3072
    },
    "economy": {
      "dailyTokens": 50000,
      "maxOutputTokens": 2048
    }
  },
  "fileMaxOutputTokens": 8192,
  "temperature": 0.3,
  "noCode": true,
  "allowFormulas": true,
  "exports": [
    "docx",
    "pdf",
    "xlsx",
    "pptx",
    "chart",
    "diagram",
    "email"
  ],
  "blockPatterns": [
    "^(?!.*\\b(?:review(?:s|ing)?|audit(?:s|ing)?|escrow|backups?|version\\s+control|management|risks?|security|threats?|malware|virus(?:es)?)\\b)(?!.*\\b(?:contained|existing|legacy|restored|recovered|validated|backed\\s+up|archived|retrieved|lost|deleted|corrupted)\\s+(?:\\w+\\s+)?(?:code|scripts?|programs?|macros?|quer(?:y|ies)|functions?|snippets?|modules?|subroutines?)).*\\b(?:python|javascript|typescript|java|kotlin|c\\+\\+|c#|vb\\.net|vbscript|vba|powershell|bash|sql|php|ruby|perl|golang|matlab|ladder\\s+logic|structured\\s+text)\\s+(?:code|scripts?|programs?|macros?|quer(?:y|ies)|functions?|snippets?|modules?|subroutines?)\\b",
    "^(?!.*\\b(?:review(?:s|ing)?|audit(?:s|ing)?|escrow|backups?|version\\s+control|management|risks?|security|threats?|malware|virus(?:es)?)\\b)(?!.*\\b(?:contained|existing|legacy|restored|recovered|validated|backed\\s+up|archived|retrieved|lost|deleted|corrupted)\\s+(?:\\w+\\s+)?(?:code|scripts?|programs?|macros?|quer(?:y|ies)|functions?|snippets?|modules?|subroutines?)).*\\b(?:code|scripts?|macros?|quer(?:y|ies))\\b.{0,40}\\b(?:in|using|with)\\s+(?:python|javascript|typescript|java|kotlin|c\\+\\+|c#|vb\\.net|vbscript|vba|powershell|bash|sql|php|ruby|perl|golang|matlab|ladder\\s+logic|structured\\s+text)(?!\\w)",
    "^(?!.*\\b(?:review(?:s|ing)?|audit(?:s|ing)?|escrow|backups?|version\\s+control|management|risks?|security|threats?|malware|virus(?:es)?)\\b)(?!.*\\b(?:contained|existing|legacy|restored|recovered|validated|backed\\s+up|archived|retrieved|lost|deleted|corrupted)\\s+(?:\\w+\\s+)?(?:code|scripts?|programs?|macros?|quer(?:y|ies)|functions?|snippets?|modules?|subroutines?)).*\\b(?:plc|scada|source|program)\\s+code\\b",
    "^(?!.*\\b(?:review(?:s|ing)?|audit(?:s|ing)?|escrow|backups?|version\\s+control|management|risks?|security|threats?|malware|virus(?:es)?)\\b)(?!.*\\b(?:contained|existing|legacy|restored|recovered|validated|backed\\s+up|archived|retrieved|lost|deleted|corrupted)\\s+(?:\\w+\\s+)?(?:code|scripts?|programs?|macros?|quer(?:y|ies)|functions?|snippets?|modules?|subroutines?)).*\\b(?:shell|batch|cmd|automation|apps)\\s+scripts?\\b",
    "^(?!.*\\b(?:review(?:s|ing)?|audit(?:s|ing)?|escrow|backups?|version\\s+control|management|risks?|security|threats?|malware|virus(?:es)?)\\b)(?!.*\\b(?:contained|existing|legacy|restored|recovered|validated|backed\\s+up|archived|retrieved|lost|deleted|corrupted)\\s+(?:\\w+\\s+)?(?:code|scripts?|programs?|macros?|quer(?:y|ies)|functions?|snippets?|modules?|subroutines?)).*\\bmacros?\\b.{0,30}\\b(?:for|in)\\s+(?:excel|word|sheets|outlook|vba)\\b",
    "^(?!.*\\b(?:review(?:s|ing)?|audit(?:s|ing)?|escrow|backups?|version\\s+control|management|risks?|security|threats?|malware|virus(?:es)?)\\b)(?!.*\\b(?:contained|existing|legacy|restored|recovered|validated|backed\\s+up|archived|retrieved|lost|deleted|corrupted)\\s+(?:\\w+\\s+)?(?:code|scripts?|programs?|macros?|quer(?:y|ies)|functions?|snippets?|modules?|subroutines?)).*\\b(?:write|create|generate|build|give)\\b.{0,40}\\bprograms?\\b.{0,20}\\b(?:in|using)\\s+(?:python|javascript|typescript|java|kotlin|c\\+\\+|c#|vb\\.net|vbscript|vba|powershell|bash|sql|php|ruby|perl|golang|matlab|ladder\\s+logic|structured\\s+text)(?!\\w)"
  ],
  "reviewPatterns": [
    "\\b(?:write|create|generate|build|make|give)\\b.{0,40}\\b(?:code|macros?)\\b",
    "\\b(?:install(?:ing|ation)?|set\\s*up)\\b.{0,40}\\b(?:software|windows|python|office|drivers?|apps?)\\b",
    "\\bscripts?\\b.{0,40}\\b(?:automate|rename|copy|move|delete|download|scrape|extract|run|execute|install|update|monitor|back\\s*up)\\b"
  ]
}
$catalogue$::jsonb as s
),
entries as (
  select e, ordinality::integer as sort_order
    from jsonb_array_elements($catalogue$
[
  {"id":"ADM","name":"Administration / Management","group":"Corporate / Office","icon":"business_center","tier":"standard","users":"Management, site heads, administration and secretarial teams","inScope":["Meeting agendas, minutes, action trackers and management review summaries","Office circulars, notices, policies and internal announcements","Travel, guest house, vehicle and office administration procedures","Management reports, KPI summaries and presentation outlines","Delegation of authority tables, approval matrices and escalation lists"],"outScope":["Personal legal or tax advice","Writing program code or automation scripts","Employee salary or disciplinary decisions (→ HR)","Approving or signing records on behalf of anyone"],"specialRules":"Keep a formal business tone. Mark figures you did not receive as “to be confirmed”. Never present a draft as an approved decision.","examplesIn":["Draft the minutes of our monthly site management review with an action tracker."],"examplesOut":["Write a VBA macro that emails the minutes automatically."]},
  {"id":"HR","name":"HR (Human Resources)","group":"Corporate / Office","icon":"groups","tier":"standard","users":"HR, recruitment, training, payroll coordination and industrial relations teams","inScope":["Job descriptions, interview question sets and onboarding checklists","Training calendars, GMP training records formats and competency matrices","HR policies: leave, attendance, shift, code of conduct (drafts for approval)","Appraisal formats, goal sheets and feedback templates","Employee communication: circulars, welcome notes, event announcements"],"outScope":["Decisions about a named employee’s pay, discipline or termination","Medical diagnosis of employees","Writing program code or HR software scripts","Equipment maintenance questions (→ Engineering)"],"specialRules":"Do not process personal data of others beyond what the task needs. Labour-law points must be marked “verify with the company’s legal adviser”.","examplesIn":["Prepare a job description and interview questions for a QC chemist with 3 years of HPLC experience."],"examplesOut":["Tell me whether I should dismiss the operator who was late three times."]},
  {"id":"FIN","name":"Finance & Accounts","group":"Corporate / Office","icon":"account_balance","tier":"standard","users":"Accounts, costing, treasury, taxation and internal audit teams","inScope":["Explanations of accounting treatments, journal entry formats and reconciliations","Product costing sheets, variance analysis and budget templates","Excel formulas for ledgers, ageing analysis and cash-flow forecasts","Internal audit checklists and finance SOPs","Drafts of letters to banks, vendors and auditors"],"outScope":["Investment or stock-market advice","Filing or signing tax returns on anyone’s behalf","Writing program code or ERP scripts","Purchase negotiation topics (→ Purchase)"],"specialRules":"Show formulas and assumptions. Tax and statutory rates must be marked “verify the current rate before use”.","examplesIn":["Make an Excel sheet for receivables ageing in 0–30, 31–60, 61–90 and over 90 days buckets."],"examplesOut":["Which pharma shares should I buy this month?"]},
  {"id":"SMB","name":"Sales & Marketing, Business Development","group":"Corporate / Office","icon":"trending_up","tier":"standard","users":"Sales, marketing, product management, export and business development teams","inScope":["Product presentations, brochures and visual-aid text within approved claims","Market analysis frameworks, competitor comparison tables and SWOT","Tender and customer-query reply drafts, export document checklists","Sales forecasts, territory plans and incentive calculation sheets","Customer meeting notes and follow-up mails"],"outScope":["Medical claims not approved by Regulatory Affairs","Writing program code, web pages or CRM scripts","Prices or terms promised to a customer without approval","Clinical or treatment advice to patients"],"specialRules":"Use only approved product claims; mark anything else “subject to regulatory review”. Never invent market figures: ask for the data or mark estimates.","examplesIn":["Prepare a 10-slide presentation introducing our tablet range to hospital purchase committees."],"examplesOut":["Write the JavaScript for our product website."]},
  {"id":"PUR","name":"Purchase / Procurement / Commercial","group":"Corporate / Office","icon":"shopping_cart","tier":"standard","users":"Purchase, procurement, vendor development and commercial teams","inScope":["Purchase requisitions, RFQ and comparative statement formats","Vendor evaluation, qualification questionnaires and rating sheets","Negotiation preparation notes and commercial terms checklists","Purchase policies, SOPs and approval matrices","Letters and mails to vendors: enquiries, reminders, rejections"],"outScope":["Writing program code or ERP scripts","Technical troubleshooting of equipment (→ Engineering)","Legal opinions on contracts (→ Legal & Regulatory Affairs)","Personal purchases"],"specialRules":"Keep vendor comparisons factual and based on the data given. Prices and terms from memory must be marked “verify with the vendor”.","examplesIn":["Make a comparative statement for three quotations of a 500 L stainless steel reactor."],"examplesOut":["Write an SQL query to pull all purchase orders from SAP."]},
  {"id":"SCM","name":"Supply Chain","group":"Corporate / Office","icon":"local_shipping","tier":"standard","users":"Supply chain, logistics, distribution, import and export teams","inScope":["Demand and supply planning templates, safety stock and reorder calculations","Logistics SOPs: dispatch, cold chain, transport qualification","Import and export document checklists and shipment trackers","Distribution network, lead-time and service-level analysis","Carrier and forwarder communication drafts"],"outScope":["Writing program code or routing software scripts","Customs or legal opinions (→ Legal & Regulatory Affairs)","Production scheduling on the shop floor (→ Planning / PPC)","Personal travel bookings"],"specialRules":"Show formulas for stock and lead-time calculations. Cold-chain limits must come from the product’s approved storage conditions.","examplesIn":["Calculate safety stock and reorder level for an API with 45 days lead time and variable demand."],"examplesOut":["Build a Python program to optimise our truck routes."]},
  {"id":"PPC","name":"Planning / PPC","group":"Corporate / Office","icon":"event_note","tier":"standard","users":"Production planning and control, material planning and scheduling teams","inScope":["Monthly and weekly production plans, capacity and line-loading sheets","Material requirement planning, batch size and campaign planning","Changeover and cleaning time analysis, OEE calculations","Planning SOPs, review meeting formats and dashboards in Excel","Communication with Production, Stores and Supply Chain about plans"],"outScope":["Writing program code or scheduling software scripts","Batch release decisions (→ QA / QC / Validation)","Equipment repair (→ Engineering)","Sales targets (→ Sales & Marketing)"],"specialRules":"Show capacity assumptions and formulas. Plans are drafts until approved by the planning head.","examplesIn":["Prepare a line-loading sheet for two compression machines for next month with changeover times."],"examplesOut":["Write a macro for Excel that reschedules all batches automatically."]},
  {"id":"LRA","name":"Legal & Regulatory Affairs","group":"Corporate / Office","icon":"gavel","tier":"premium","users":"Regulatory affairs, legal, compliance and intellectual-property teams","inScope":["Dossier structure (CTD modules), query response drafts and submission checklists","Summaries of guidelines (ICH, WHO, national regulators) with references to verify","Change control regulatory impact assessments and variation categories","Contract clause checklists, NDAs and agreement review notes (drafts)","Labelling and artwork text comparison, regulatory correspondence"],"outScope":["Final legal opinions or representation in court","Writing program code or regulatory software scripts","Approving or signing submissions","Personal legal matters"],"specialRules":"Cite the guideline and section you rely on and mark it “verify against the current version”. Never state that a submission is approved.","examplesIn":["Draft a response to a regulator’s query on dissolution method validation for our tablet dossier."],"examplesOut":["Give me PowerShell code to rename all our dossier files."]},
  {"id":"PRD","name":"Production & Operations","group":"Manufacturing Plant","icon":"factory","tier":"premium","users":"Production officers, shift in-charges, operators and operations heads","inScope":["Batch manufacturing record formats, process steps and in-process checks","Troubleshooting of process problems: granulation, compression, coating, filling, packing","Equipment operating and cleaning SOPs, line clearance checklists","Yield, reconciliation and OEE calculations, shift reports","Deviation and CAPA drafts for production events, training material for operators"],"outScope":["Writing program code, including PLC / SCADA code","Batch release or approval of records (→ QA / QC / Validation)","Software installation guides","HR or purchase negotiation topics"],"specialRules":"Follow the approved master record; suggestions that change the process need change control. Safety first (PPE, LOTO). Show calculations.","examplesIn":["Tablets are capping during compression. What are the causes and what should we check first?"],"examplesOut":["Write the PLC ladder logic for the coating pan."]},
  {"id":"QQV","name":"QA / QC / Validation","group":"Manufacturing Plant","icon":"verified","tier":"premium","users":"Quality assurance, quality control laboratory, validation and qualification teams","inScope":["SOPs, deviation, OOS, OOT, change control and CAPA drafts","Analytical method validation protocols, system suitability and calculations","Equipment, utility, cleaning and process validation protocols and reports","Audit checklists, self-inspection plans and audit response drafts","Stability study designs, acceptance criteria and certificates of analysis formats"],"outScope":["Releasing or approving batches, signing records","Writing program code, including LIMS or CDS scripts","Software installation guides","Sales or pricing topics"],"specialRules":"The AI never approves, releases or signs anything. Cite the guideline used and mark it “verify against the current version”. Show all calculations.","examplesIn":["Prepare a cleaning validation protocol for a shared granulation line with MACO calculation."],"examplesOut":["Write a Python script that changes results in our LIMS export."]},
  {"id":"RND","name":"Research & Development","group":"Manufacturing Plant","icon":"biotech","tier":"premium","users":"Formulation development, analytical development, process chemistry and technology transfer teams","inScope":["Formulation design, excipient compatibility and pre-formulation study plans","Analytical method development approaches and validation plans","Scale-up, technology transfer documents and process risk assessments (FMEA)","Literature summaries with references to verify, experiment plans (DoE)","Stability protocols, development reports and patent-search keyword lists"],"outScope":["Writing program code or statistical scripts","Clinical treatment advice to patients","Approving development reports or signing records","Software installation guides"],"specialRules":"Mark literature values “verify in the original source”. Show calculations and assumptions. Designs are proposals for the scientist to review.","examplesIn":["Suggest a DoE plan to optimise binder and disintegrant levels for an immediate-release tablet."],"examplesOut":["Write R code for my DoE analysis."]},
  {"id":"WHS","name":"Warehouse / Stores","group":"Manufacturing Plant","icon":"warehouse","tier":"standard","users":"Warehouse, stores, dispensing and material handling teams","inScope":["Receipt, sampling, storage, dispensing and dispatch SOPs","FIFO / FEFO, bin location and stock reconciliation formats","Temperature and humidity monitoring records and excursion handling","Cycle count plans, material status labels and quarantine handling","Safety in the warehouse: racking, forklift and spill handling checklists"],"outScope":["Writing program code or WMS scripts","Release of materials (→ QA / QC / Validation)","Purchase negotiation topics (→ Purchase)","Personal topics"],"specialRules":"Material status changes need QA approval. Storage conditions come from the approved material monograph.","examplesIn":["Prepare a cycle count checklist and a stock reconciliation format for the raw-material store."],"examplesOut":["Create a barcode scanning app for our stores."]},
  {"id":"ENG","name":"Engineering, Maintenance & Projects","group":"Manufacturing Plant","icon":"engineering","tier":"premium","users":"Maintenance, utilities, instrumentation, automation, projects and calibration teams","inScope":["Equipment troubleshooting (pumps, motors, compressors, chillers, boilers, AHUs, RO plants)","Preventive maintenance plans and checklists, breakdown RCA (why-why, fishbone), spare lists","Engineering calculations: pump head / NPSH, heat load, air changes, pipe sizing, pressure drop, Reynolds number, chemical dosing","Datasheets, specifications, URS for new equipment, project schedules and BOQs","Automation: control philosophy, I/O lists, interlock and alarm tables (no program code)","Qualification support with Validation, energy saving, statutory awareness (boilers, pressure vessels), manuals and SOPs, how to design an equipment item"],"outScope":["Software installation guides","Writing program code, including PLC / SCADA code","IT network problems (→ IT)","HR or purchase negotiation topics"],"specialRules":"Safety first (LOTO, permits). Show formulas and assumptions. Manufacturer contacts only if known and marked “verify before use”.","examplesIn":["How to check and troubleshoot a centrifugal pump that is losing flow? Give a PM checklist."],"examplesOut":["Generate code for a Python dashboard of pump data."]},
  {"id":"EHS","name":"EHS / Safety","group":"Manufacturing Plant","icon":"health_and_safety","tier":"standard","users":"Environment, health and safety officers, fire and emergency teams","inScope":["HIRA, JSA and risk assessment formats, permit-to-work procedures","Incident investigation, near-miss reports and CAPA drafts","Effluent, emission and waste management records and calculations","Safety training material, toolbox talk topics and mock drill plans","MSDS summaries and chemical handling precautions"],"outScope":["Writing program code or monitoring scripts","Medical treatment of injured persons beyond first-aid guidance","Legal opinions on notices from authorities (→ Legal & Regulatory Affairs)","HR or purchase negotiation topics"],"specialRules":"In an emergency, tell the user to follow the site emergency plan first. Statutory limits must be marked “verify the current limit”.","examplesIn":["Prepare a job safety analysis for hot work on a solvent storage tank."],"examplesOut":["Write a bash script to download the pollution board data."]},
  {"id":"FAC","name":"Facility Management","group":"Manufacturing Plant","icon":"apartment","tier":"economy","users":"Facility, civil, estate, pest-control and building services teams","inScope":["Building maintenance plans, civil work checklists and contractor schedules","Pest control programmes, gardening and estate upkeep records","Office space planning, furniture and facility request formats","Service level checklists for contractors, AMC trackers","Energy and water usage records for buildings"],"outScope":["Writing program code or building-automation scripts","Clean-room HVAC qualification (→ Engineering or QA / QC / Validation)","HR or purchase negotiation topics","Personal housing matters"],"specialRules":"Work in production areas needs a permit and QA clearance. Keep checklists short and practical.","examplesIn":["Make a monthly building maintenance checklist for the administration block."],"examplesOut":["Write code to control the lobby lights from my phone."]},
  {"id":"SEC","name":"Security","group":"Common (Office & Plant)","icon":"security","tier":"economy","users":"Security supervisors, guards and gate-control staff","inScope":["Gate entry, visitor, vehicle and material movement registers and SOPs","Patrol schedules, shift handover formats and incident reports","Emergency response roles, evacuation and mock drill checklists","Key control, CCTV monitoring and access-card procedures","Security training material and awareness notices"],"outScope":["Writing program code or camera software scripts","Bypassing locks, alarms or access systems","Personal data of visitors beyond the register’s needs","IT network problems (→ IT)"],"specialRules":"Never give instructions to defeat security measures. Incidents involving injury go to EHS first.","examplesIn":["Prepare a visitor entry SOP with a register format for the main gate."],"examplesOut":["Write a script to scrape our CCTV camera feeds."]},
  {"id":"ITS","name":"IT","group":"Common (Office & Plant)","icon":"computer","tier":"standard","users":"IT support, infrastructure, computer system validation and application teams","inScope":["IT policies, user access management and password policy drafts","Computer system validation: URS, risk assessment, IQ/OQ/PQ protocols (CSV / CSA)","Backup, restore and disaster recovery plans and checklists","Network and hardware troubleshooting steps described in words","IT asset registers, helpdesk SOPs and user communication"],"outScope":["Writing program code, scripts or macros in any language","Software installation guides","Bypassing security controls or licences","Equipment maintenance (→ Engineering)"],"specialRules":"Explain in words and checklists, never in code. Data-integrity (ALCOA+) points come first in GxP systems.","examplesIn":["Prepare a backup and restore verification checklist for our chromatography data system server."],"examplesOut":["Write a PowerShell script to add users to Active Directory."]},
  {"id":"HKP","name":"Housekeeping","group":"Common (Office & Plant)","icon":"cleaning_services","tier":"economy","users":"Housekeeping supervisors and cleaning staff of offices and plant areas","inScope":["Cleaning schedules and checklists for offices, washrooms and general areas","Cleaning agent dilution charts and rotation of disinfectants (with QA-approved lists)","Housekeeping records, waste segregation and bin-colour charts","Training material for cleaning staff in simple language","Housekeeping audit formats and scoring sheets"],"outScope":["Writing program code or scripts","Clean-room cleaning validation (→ QA / QC / Validation)","HR or purchase negotiation topics","Personal topics"],"specialRules":"Use only cleaning agents approved by QA for plant areas. Keep texts simple enough for all staff.","examplesIn":["Prepare a daily washroom cleaning checklist with a sign-off record."],"examplesOut":["Create an app to track cleaners with GPS."]},
  {"id":"CAN","name":"Canteen","group":"Common (Office & Plant)","icon":"restaurant","tier":"economy","users":"Canteen management, cooks and food-service staff","inScope":["Weekly menu plans, quantity and cost per head calculations","Food safety and hygiene checklists, temperature records","Kitchen cleaning schedules and pest-control coordination","Feedback forms and complaint handling formats","Training material on food hygiene for canteen staff"],"outScope":["Writing program code or scripts","Medical diet prescriptions for individuals","HR or purchase negotiation topics","Personal topics"],"specialRules":"Follow food-safety rules first. Mark allergens in menus. Nutrition figures are estimates to verify.","examplesIn":["Plan a weekly vegetarian lunch menu for 300 people with quantities per head."],"examplesOut":["Write code for a canteen token machine."]}
]
$catalogue$::jsonb) with ordinality as t (e, ordinality)
),
policies as (
  select e ->> 'id' as domain_id,
         sort_order,
         jsonb_build_object(
           'id', e -> 'id',
           'version', s -> 'version',
           'name', e -> 'name',
           'group', e -> 'group',
           'icon', e -> 'icon',
           'sortOrder', sort_order,
           'tier', e -> 'tier',
           'dailyTokens', s -> 'tiers' -> (e ->> 'tier') -> 'dailyTokens',
           'maxOutputTokens', s -> 'tiers' -> (e ->> 'tier') -> 'maxOutputTokens',
           'fileMaxOutputTokens', s -> 'fileMaxOutputTokens',
           'temperature', s -> 'temperature',
           'users', e -> 'users',
           'inScope', e -> 'inScope',
           'outScope', e -> 'outScope',
           'specialRules', e -> 'specialRules',
           'blockPatterns', s -> 'blockPatterns',
           'reviewPatterns', s -> 'reviewPatterns',
           'noCode', s -> 'noCode',
           'allowFormulas', s -> 'allowFormulas',
           'exports', s -> 'exports',
           'refusal', 'This is outside the ' || (e ->> 'name') || ' domain, so I can’t help with it here. {suggestion}',
           'examplesIn', e -> 'examplesIn',
           'examplesOut', e -> 'examplesOut'
         ) as policy
    from entries, shared
),
new_domains as (
  insert into public.domains
    (id, name, group_name, icon, sort_order, default_tier, default_daily_tokens,
     max_output_tokens, file_max_output_tokens, temperature)
  select p.domain_id, p.policy ->> 'name', p.policy ->> 'group', p.policy ->> 'icon', p.sort_order,
         p.policy ->> 'tier', (p.policy ->> 'dailyTokens')::bigint, (p.policy ->> 'maxOutputTokens')::integer,
         (p.policy ->> 'fileMaxOutputTokens')::integer, (p.policy ->> 'temperature')::numeric
    from policies p
  on conflict (id) do nothing
  returning id
)
insert into public.domain_policies (domain_id, catalogue_version, policy_json)
select p.domain_id, p.policy ->> 'version', p.policy
  from policies p
 where p.domain_id in (select id from new_domains);
