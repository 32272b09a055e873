-- The database side of answering a question (the ai-chat function): who
-- asks in which domain, the route and keys that answer, the limits checked
-- before any provider is called, and the records of every question and
-- answer with its usage, cost and budget alerts.

alter table public.prompt_result add column if not exists cut_off boolean not null default false;

-- Which alert thresholds of the company budget have notified in which IST
-- month, so each notifies once a month.
create table if not exists private.budget_alerts_sent (
  month date not null,
  pct integer not null,
  sent_at timestamptz not null default now(),
  primary key (month, pct)
);
revoke all on table private.budget_alerts_sent from public, anon, authenticated, service_role;

-- The first day of the IST month of a moment.
create or replace function private.ist_month(p_at timestamptz)
returns date
language sql
stable
set search_path = ''
as $$
  select date_trunc('month', private.ist_day(p_at))::date;
$$;

-- Questions a person may send in one minute before the rate stage refuses.
create or replace function private.questions_per_minute()
returns integer
language sql
immutable
set search_path = ''
as $$
  select 12;
$$;

-- The estimated cost in US$ of tokens answered by a model, from the newest
-- price row of that provider and model id (a classifier row for classifier
-- calls when there is one). Cached input costs the cached price, or the input
-- price when the cached one is empty. Unknown models cost 0.
create or replace function private.estimated_cost(
  p_provider text, p_model text, p_kind text, p_input bigint, p_output bigint, p_cached bigint)
returns numeric
language sql
stable
set search_path = ''
as $$
  select coalesce((
    select ((greatest(p_input - p_cached, 0) * coalesce(m.input_per_mtok, 0))
          + (p_cached * coalesce(m.cached_input_per_mtok, m.input_per_mtok, 0))
          + (p_output * coalesce(m.output_per_mtok, 0))) / 1000000.0
      from public.model_prices m
     where m.provider = p_provider and m.model_id = p_model and m.valid_from <= now()
     order by (m.classifier = (p_kind = 'classifier')) desc, m.valid_from desc, m.updated_at desc
     limit 1), 0)::numeric(18, 6);
$$;

-- A route's provider as the function needs it: family, model, address and
-- the key from Vault. Null when the provider has not passed its key test or
-- has no key.
create or replace function private.route_target(p_provider_id uuid, p_model text)
returns jsonb
language sql
stable
security definer
set search_path = ''
as $$
  select jsonb_build_object(
           'providerId', p.id, 'family', p.provider, 'model', p_model, 'baseUrl', p.base_url,
           'apiKey', s.decrypted_secret)
    from public.ai_providers p
    join private.ai_provider_keys k on k.provider_id = p.id
    join vault.decrypted_secrets s on s.id = k.secret_id
   where p.id = p_provider_id and p.status = 'active' and s.decrypted_secret is not null;
$$;

-- The route of a person in a domain: their own, else the domain's, else the default.
create or replace function private.route_for(p_user_id uuid, p_domain_id text)
returns public.ai_routes
language sql
stable
set search_path = ''
as $$
  select r.*
    from public.ai_routes r
   where (r.scope = 'user' and r.scope_id = p_user_id::text)
      or (r.scope = 'domain' and r.scope_id = p_domain_id)
      or r.scope = 'default'
   order by case r.scope when 'user' then 0 when 'domain' then 1 else 2 end
   limit 1;
$$;

-- The company budget's spend this IST month in its own currency.
create or replace function private.month_spend(p_currency text)
returns numeric
language sql
stable
set search_path = ''
as $$
  select coalesce(sum(u.est_cost), 0)
         * case when p_currency = 'INR'
                then coalesce((select t.usd_inr_rate from private.tenant_settings t where t.id), 88)
                else 1 end
    from public.usage_daily u
   where u.day >= private.ist_month(now());
$$;

-- Records a question. Answers its id.
create or replace function private.log_question(p_ask jsonb, p_decision text, p_stage text, p_reason text)
returns uuid
language sql
set search_path = ''
as $$
  insert into public.prompt_log
    (user_id, role, domain_id, device_id, session_id, conversation_id, mode, file_request, continue_from,
     prompt_text, decision, decision_stage, decision_reason)
  values
    ((p_ask ->> 'userId')::uuid, p_ask ->> 'role', p_ask ->> 'domainId', p_ask ->> 'deviceId',
     p_ask ->> 'sessionKey', p_ask ->> 'conversationId', p_ask ->> 'mode',
     coalesce((p_ask ->> 'fileRequest')::boolean, false), nullif(p_ask ->> 'continueFrom', '')::uuid,
     p_ask ->> 'prompt', p_decision, p_stage, left(p_reason, 1000))
  returning id;
$$;

-- Ten or more refused questions across the company within 15 minutes notify
-- once per such window.
create or replace function private.note_refused_burst()
returns void
language plpgsql
set search_path = ''
as $$
begin
  if (select count(*) from public.prompt_log l
       where l.decision = 'blocked' and l.created_at > now() - interval '15 minutes') >= 10
     and not exists (select 1 from public.notifications n
                      where n.type = 'blocked_prompts' and n.created_at > now() - interval '15 minutes') then
    perform private.raise_notification('blocked_prompts', 'Burst of refused questions',
      'Ten or more questions were refused in the last 15 minutes. Check Activity & Audit, Questions.');
  end if;
end;
$$;

-- A refused question: its record, a blocked count in today's usage and, for
-- a burst, a notification. Answers the question's id.
create or replace function private.refuse_question(p_ask jsonb, p_decision text, p_stage text, p_reason text)
returns uuid
language plpgsql
set search_path = ''
as $$
declare
  v_id uuid;
begin
  v_id := private.log_question(p_ask, p_decision, p_stage, p_reason);
  if p_decision = 'blocked' then
    perform private.add_usage((p_ask ->> 'userId')::uuid, p_ask ->> 'domainId', null, null, 'main', 0, 0, 0, 0, 1, 1);
    perform private.note_refused_burst();
  end if;
  insert into public.prompt_result (prompt_id, status) values (v_id, 'filtered');
  return v_id;
end;
$$;

-- The start of an answer. p_request carries the caller (userId, sessionId,
-- aal), the question (domainId as an Administrator chose it, conversationId,
-- sessionKey, mode, fileRequest, continueFrom, prompt), the hashes of the
-- answers in its history, and the token estimates of the whole question
-- (estimateTokens) and of its attached files alone (fileTokens).
--
-- Refuses BAD_SIGNATURE (no live session), FORBIDDEN (no domain, a domain
-- that is off, a person choosing another domain) and BAD_REQUEST (history or
-- continuation not issued to this conversation). Otherwise answers either
-- {refusal: {…}, promptId} for the rate and limit stages, or the context:
-- the asker, the domain's policy and settings, the route's targets with
-- their keys (null: no route), and the tokens left today.
create or replace function private.chat_start(p_request jsonb)
returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_user uuid := (p_request ->> 'userId')::uuid;
  v_session uuid := (p_request ->> 'sessionId')::uuid;
  v_profile public.profiles%rowtype;
  v_device text;
  v_domain public.domains%rowtype;
  v_domain_id text;
  v_policy jsonb;
  v_ask jsonb;
  v_hashes text[];
  v_route public.ai_routes%rowtype;
  v_target jsonb;
  v_classifier jsonb;
  v_used bigint;
  v_limit bigint;
  v_left bigint;
  v_budget public.budgets%rowtype;
  v_estimate bigint := greatest(coalesce((p_request ->> 'estimateTokens')::bigint, 0), 0);
  v_file_tokens bigint := greatest(coalesce((p_request ->> 'fileTokens')::bigint, 0), 0);
  v_refusal jsonb;
  v_stage text;
  v_id uuid;
begin
  select s.device_id into v_device
    from private.device_sessions s
    join public.profiles p on p.id = s.user_id
    join public.devices d on d.id = s.device_id
   where s.session_id = v_session and s.user_id = v_user and s.ended_at is null
     and d.released_at is null and not p.disabled and p.locked_at is null;
  if not found then
    perform private.refuse('BAD_SIGNATURE');
  end if;
  select * into v_profile from public.profiles p where p.id = v_user;
  if not private.assurance_met(v_user, p_request ->> 'aal') then
    perform private.refuse('BAD_SIGNATURE');
  end if;

  if v_profile.role in ('admin', 'backup_admin') then
    v_domain_id := coalesce(p_request ->> 'domainId', v_profile.domain_id);
  else
    v_domain_id := v_profile.domain_id;
    if p_request ->> 'domainId' is not null and p_request ->> 'domainId' is distinct from v_domain_id then
      perform private.refuse('FORBIDDEN', 'AI is not available for this department. Please contact your Administrator.');
    end if;
  end if;
  select * into v_domain from public.domains d where d.id = v_domain_id and d.enabled;
  if not found then
    perform private.refuse('FORBIDDEN', 'AI is not available for this department. Please contact your Administrator.');
  end if;
  select dp.policy_json into v_policy
    from public.domain_policies dp
   where dp.domain_id = v_domain.id and dp.active
   order by dp.created_at desc
   limit 1;

  -- An assistant entry of the history is an answer this server gave in this
  -- conversation to this person; a continuation continues one that was cut off.
  select coalesce(array_agg(h), '{}') into v_hashes
    from jsonb_array_elements_text(coalesce(p_request -> 'historyHashes', '[]'::jsonb)) h;
  if exists (
    select 1 from unnest(v_hashes) h
     where not exists (
       select 1 from public.prompt_result r join public.prompt_log l on l.id = r.prompt_id
        where l.user_id = v_user and l.conversation_id = p_request ->> 'conversationId'
          and r.answer_sha256 = h and r.status = 'ok')) then
    perform private.refuse('BAD_REQUEST', 'The conversation history was not given by this server.');
  end if;
  if p_request ->> 'continueFrom' is not null and not exists (
    select 1 from public.prompt_log l join public.prompt_result r on r.prompt_id = l.id
     where l.id = (p_request ->> 'continueFrom')::uuid and l.user_id = v_user
       and l.conversation_id = p_request ->> 'conversationId' and r.cut_off) then
    perform private.refuse('BAD_REQUEST', 'There is no cut-off answer to continue.');
  end if;

  v_ask := jsonb_build_object(
    'userId', v_user, 'role', v_profile.role, 'domainId', v_domain.id, 'deviceId', v_device,
    'sessionKey', p_request ->> 'sessionKey', 'conversationId', p_request ->> 'conversationId',
    'mode', coalesce(p_request ->> 'mode', 'chat'), 'fileRequest', coalesce((p_request ->> 'fileRequest')::boolean, false),
    'continueFrom', p_request ->> 'continueFrom', 'prompt', p_request ->> 'prompt');

  v_used := private.tokens_used_today(v_user);
  v_limit := private.daily_token_limit(v_user, v_domain.id);
  v_left := case when v_limit is null then null else greatest(v_limit - v_used, 0) end;

  -- Rate, then limits: refused before any provider is called.
  if (select count(*) from public.prompt_log l
       where l.user_id = v_user and l.created_at > now() - interval '1 minute') >= private.questions_per_minute() then
    v_stage := 'rate';
    v_refusal := jsonb_build_object('message', 'You are sending questions faster than the company allows. Please wait a minute, then ask again.');
  elsif v_left is not null and v_left <= 0 then
    v_stage := 'limit';
    v_refusal := jsonb_build_object('message', 'You have used today''s AI limit. It resets at midnight (IST).');
  elsif v_left is not null and v_estimate > v_left then
    v_stage := 'limit';
    v_refusal := jsonb_build_object('message', case when v_file_tokens > 0 and v_estimate - v_file_tokens <= v_left
      then 'This question and the files attached to this chat do not fit in today''s AI limit. The files go with every question: remove the ones you no longer need, or start a New chat, and ask again.'
      else 'This question does not fit in what is left of today''s AI limit. Please ask a shorter question, or ask again tomorrow.' end);
  else
    select * into v_budget from public.budgets b where b.scope = 'domain' and b.scope_id = v_domain.id;
    if found and v_budget.daily_tokens is not null and (
        select coalesce(sum(u.input_tokens + u.output_tokens), 0) from public.usage_daily u
         where u.day = private.ist_day(now()) and u.domain_id = v_domain.id) >= v_budget.daily_tokens then
      v_stage := 'limit';
      v_refusal := jsonb_build_object('message', 'Your department has used today''s AI limit. It resets at midnight (IST).');
    end if;
    select * into v_budget from public.budgets b where b.scope = 'client';
    if v_refusal is null and found and v_budget.daily_tokens is not null and (
        select coalesce(sum(u.input_tokens + u.output_tokens), 0) from public.usage_daily u
         where u.day = private.ist_day(now())) >= v_budget.daily_tokens then
      v_stage := 'limit';
      v_refusal := jsonb_build_object('message', 'The company has used today''s AI limit. It resets at midnight (IST).');
    end if;
    if v_refusal is null and found and v_budget.monthly_cost_limit is not null and v_budget.action = 'block'
       and private.month_spend(v_budget.currency) >= v_budget.monthly_cost_limit then
      v_stage := 'limit';
      v_refusal := jsonb_build_object('message', 'Your company''s monthly AI budget has been reached. Please contact your Administrator.');
    end if;
  end if;
  if v_refusal is not null then
    v_id := private.refuse_question(v_ask, 'blocked', v_stage, v_refusal ->> 'message');
    return jsonb_build_object(
      'promptId', v_id, 'tokensLeftToday', coalesce(v_left, 0),
      'refusal', v_refusal || jsonb_build_object('decision', 'blocked', 'stage', v_stage));
  end if;

  select * into v_route from private.route_for(v_user, v_domain.id);
  if v_route.id is not null then
    v_target := private.route_target(v_route.provider_id, v_route.model);
    if v_route.classifier_provider_id is not null then
      v_classifier := private.route_target(v_route.classifier_provider_id, v_route.classifier_model);
      -- A classifier without a working key leaves the route without an answer.
      if v_classifier is null then
        v_target := null;
      end if;
    end if;
  end if;

  return jsonb_build_object(
    'ask', v_ask,
    'domain', jsonb_build_object(
      'id', v_domain.id, 'name', v_domain.name, 'maxOutputTokens', v_domain.max_output_tokens,
      'fileMaxOutputTokens', v_domain.file_max_output_tokens, 'temperature', v_domain.temperature),
    'policy', v_policy,
    'route', case when v_target is null then null else jsonb_build_object(
      'target', v_target, 'classifier', v_classifier,
      'maxOutputTokens', v_route.max_output_tokens, 'temperature', v_route.temperature) end,
    'domains', (select coalesce(jsonb_agg(jsonb_build_object('id', d.id, 'name', d.name) order by d.sort_order), '[]')
                  from public.domains d where d.enabled),
    'tokensLeftToday', v_left,
    'dailyLimit', v_limit);
end;
$$;

-- The rules or the classifier refused a question. p_classifier, when the
-- classifier was asked: {provider, model, inputTokens, outputTokens,
-- cachedTokens}. Answers {promptId, tokensLeftToday}.
create or replace function private.chat_refused(
  p_ask jsonb, p_decision text, p_stage text, p_reason text, p_classifier jsonb)
returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_id uuid;
begin
  if p_decision not in ('blocked', 'clarify') or p_stage not in ('rules', 'classifier') then
    raise exception using errcode = '22023', message = 'not a refusal';
  end if;
  perform private.record_classifier(p_ask, p_classifier);
  v_id := private.refuse_question(p_ask, p_decision, p_stage, p_reason);
  return jsonb_build_object('promptId', v_id, 'tokensLeftToday', private.tokens_left_today(p_ask));
end;
$$;

create or replace function private.record_classifier(p_ask jsonb, p_classifier jsonb)
returns void
language plpgsql
set search_path = ''
as $$
declare
  v_input bigint := coalesce((p_classifier ->> 'inputTokens')::bigint, 0);
  v_output bigint := coalesce((p_classifier ->> 'outputTokens')::bigint, 0);
  v_cached bigint := least(coalesce((p_classifier ->> 'cachedTokens')::bigint, 0), v_input);
begin
  if p_classifier is null then
    return;
  end if;
  perform private.add_usage((p_ask ->> 'userId')::uuid, p_ask ->> 'domainId', p_classifier ->> 'provider',
    p_classifier ->> 'model', 'classifier', v_input, v_output, v_cached,
    private.estimated_cost(p_classifier ->> 'provider', p_classifier ->> 'model', 'classifier', v_input, v_output, v_cached),
    1, 0);
end;
$$;

create or replace function private.tokens_left_today(p_ask jsonb)
returns bigint
language sql
stable
set search_path = ''
as $$
  select coalesce(greatest(private.daily_token_limit((p_ask ->> 'userId')::uuid, p_ask ->> 'domainId')
                           - private.tokens_used_today((p_ask ->> 'userId')::uuid), 0), 0);
$$;

-- A question that passed the rules (and the classifier): its record, before
-- the provider is called. Answers {promptId}.
create or replace function private.chat_allowed(p_ask jsonb, p_classifier jsonb)
returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
begin
  perform private.record_classifier(p_ask, p_classifier);
  return jsonb_build_object('promptId', private.log_question(p_ask, 'allowed', null, null));
end;
$$;

-- The end of an answer: its result, the answer text while answers are kept,
-- the usage and cost, provider-error and budget notifications. p_result:
-- {provider, model, status, inputTokens, outputTokens, cachedTokens,
-- answerSha256, errorCode, cutOff, answerText}. Answers {tokensLeftToday}.
create or replace function private.chat_finished(p_ask jsonb, p_prompt_id uuid, p_result jsonb)
returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_provider text := p_result ->> 'provider';
  v_model text := p_result ->> 'model';
  v_input bigint := greatest(coalesce((p_result ->> 'inputTokens')::bigint, 0), 0);
  v_output bigint := greatest(coalesce((p_result ->> 'outputTokens')::bigint, 0), 0);
  v_cached bigint := least(greatest(coalesce((p_result ->> 'cachedTokens')::bigint, 0), 0), v_input);
  v_cost numeric;
  v_code text := p_result ->> 'errorCode';
  v_days integer;
  v_budget public.budgets%rowtype;
  v_spent numeric;
  v_pct integer;
  v_month date := private.ist_month(now());
begin
  if not exists (select 1 from public.prompt_log l
                  where l.id = p_prompt_id and l.user_id = (p_ask ->> 'userId')::uuid and l.decision = 'allowed')
     or exists (select 1 from public.prompt_result r where r.prompt_id = p_prompt_id) then
    raise exception using errcode = '22023', message = 'not an open question';
  end if;
  v_cost := case when v_provider is null then 0
                 else private.estimated_cost(v_provider, v_model, 'main', v_input, v_output, v_cached) end;
  insert into public.prompt_result
    (prompt_id, provider, model, status, input_tokens, output_tokens, cached_tokens, est_cost, answer_sha256,
     error_code, cut_off)
  values
    (p_prompt_id, v_provider, v_model, p_result ->> 'status', v_input, v_output, v_cached, v_cost,
     p_result ->> 'answerSha256', v_code, coalesce((p_result ->> 'cutOff')::boolean, false));

  select t.answer_retention_days into v_days from private.tenant_settings t where t.id;
  if coalesce(v_days, 0) > 0 and coalesce(p_result ->> 'answerText', '') <> '' then
    insert into public.answer_store (prompt_id, answer_text, answer_sha256)
    values (p_prompt_id, p_result ->> 'answerText', p_result ->> 'answerSha256');
  end if;

  perform private.add_usage((p_ask ->> 'userId')::uuid, p_ask ->> 'domainId', v_provider, v_model, 'main',
    v_input, v_output, v_cached, v_cost, 1, 0);

  if v_code in ('PROVIDER_KEY', 'PROVIDER_LIMIT', 'PROVIDER_DOWN', 'TIMEOUT')
     and not exists (select 1 from public.notifications n
                      where n.type = 'provider_error' and n.created_at > now() - interval '1 hour'
                        and n.ref_id = coalesce(v_provider, '') || ':' || v_code) then
    perform private.raise_notification('provider_error',
      case v_code when 'PROVIDER_KEY' then 'AI provider key rejected'
                  when 'PROVIDER_LIMIT' then 'AI provider busy or out of credit'
                  when 'TIMEOUT' then 'AI answers timing out'
                  else 'AI provider not responding' end,
      format('Answers through %s (%s) failed with %s. Check AI Models & API Keys.', v_provider, v_model, v_code),
      'ai_providers', coalesce(v_provider, '') || ':' || v_code);
  end if;

  -- Budget alerts: each threshold of the company budget once a month.
  select * into v_budget from public.budgets b where b.scope = 'client';
  if found and v_budget.monthly_cost_limit is not null and v_budget.monthly_cost_limit > 0 then
    v_spent := private.month_spend(v_budget.currency);
    foreach v_pct in array v_budget.alert_pcts loop
      if v_spent * 100 >= v_budget.monthly_cost_limit * v_pct then
        insert into private.budget_alerts_sent (month, pct) values (v_month, v_pct) on conflict do nothing;
        if found then
          perform private.raise_notification(case when v_pct >= 100 then 'budget_100' else 'budget_80' end,
            format('AI budget: %s %% of this month''s budget used', v_pct),
            format('This month''s estimated AI cost has reached %s %% of the company budget (%s %s).',
                   v_pct, v_budget.monthly_cost_limit, v_budget.currency)
              || case when v_pct >= 100 and v_budget.action = 'block' then ' New questions are refused until next month.'
                      else '' end,
            'budgets', v_budget.id::text);
        end if;
      end if;
    end loop;
  end if;

  return jsonb_build_object('tokensLeftToday', private.tokens_left_today(p_ask));
end;
$$;

revoke all on function private.ist_month(timestamptz), private.questions_per_minute(),
  private.estimated_cost(text, text, text, bigint, bigint, bigint), private.route_target(uuid, text),
  private.route_for(uuid, text), private.month_spend(text), private.log_question(jsonb, text, text, text),
  private.note_refused_burst(), private.refuse_question(jsonb, text, text, text), private.chat_start(jsonb),
  private.chat_refused(jsonb, text, text, text, jsonb), private.record_classifier(jsonb, jsonb),
  private.tokens_left_today(jsonb), private.chat_allowed(jsonb, jsonb), private.chat_finished(jsonb, uuid, jsonb)
  from public, anon, authenticated, service_role;
